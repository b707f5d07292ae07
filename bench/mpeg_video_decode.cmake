# Pictures per second of the MPEG-2 video decoder next to libavcodec's
# mpeg2video decoder (one thread) on the same 720 x 576 and 1920 x 1080
# streams, which libavcodec's encoder makes at start-up.
pkg_check_modules(BENCH_MPV_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_MPV_AVCODEC_FOUND)
  oxlen_bench(mpeg_video_decode LIBS codecs PkgConfig::BENCH_MPV_AVCODEC)
endif()
