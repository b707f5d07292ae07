# The Zentrix video path (decode through VideoDec, post-processing, and the
# whole playout step with the RGB conversion) next to libavcodec's MPEG-4
# decoder alone on the same packets.
pkg_check_modules(BENCH_ZX_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_ZX_AVCODEC_FOUND AND TARGET zentrix)
  oxlen_bench(zentrix_pipeline LIBS zentrix zentrixdec PkgConfig::BENCH_ZX_AVCODEC)
endif()
