# Pictures per second of the MPEG-2 video decoder next to libavcodec's
# mpeg2video decoder (one thread) on the same 720 x 576 and 1920 x 1080
# streams and a 2 Mbit/s 720 x 576 live stream, which libavcodec's encoder
# makes at start-up; half size beside libavcodec and libswscale.
pkg_check_modules(BENCH_MPV_AVCODEC IMPORTED_TARGET libavcodec libavutil libswscale)
if(BENCH_MPV_AVCODEC_FOUND)
  oxlen_bench(mpeg_video_decode OWN_MAIN LIBS codecs PkgConfig::BENCH_MPV_AVCODEC)
endif()
