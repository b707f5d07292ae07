# Pictures per second of the H.261 decoder next to libavcodec's h261 decoder
# on the same stream (libavcodec encodes it; the reference links the benchmark only).
pkg_check_modules(BENCH_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_AVCODEC_FOUND)
  oxlen_bench(h261_decode LIBS codecs PkgConfig::BENCH_AVCODEC)
endif()
