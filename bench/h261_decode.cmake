# Pictures per second of the H.261 decoder next to libavcodec's h261 decoder
# on the same stream (libavcodec encodes it; the reference links the benchmark
# only), bare and, beside the row that renders RGB, followed by libswscale's
# conversion to the same 32-bit RGB.
pkg_check_modules(BENCH_H261_AVCODEC IMPORTED_TARGET libavcodec libavutil libswscale)
if(BENCH_H261_AVCODEC_FOUND)
  oxlen_bench(h261_decode LIBS codecs PkgConfig::BENCH_H261_AVCODEC)
endif()
