# Real-time factor of the MPEG audio decoder next to libavcodec's mp2 decoder
# on the same streams (made by ffmpeg at start-up; the reference links here only).
pkg_check_modules(BENCH_MPA_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_MPA_AVCODEC_FOUND)
  oxlen_bench(mpeg_audio_decode LIBS codecs PkgConfig::BENCH_MPA_AVCODEC)
endif()
