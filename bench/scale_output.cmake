# The scaling route of the decoded-picture output next to libswscale's
# bilinear scaler (the reference links the benchmark only).
pkg_check_modules(BENCH_SCALE_SWSCALE IMPORTED_TARGET libswscale libavutil)
if(BENCH_SCALE_SWSCALE_FOUND)
  oxlen_bench(scale_output LIBS codecs PkgConfig::BENCH_SCALE_SWSCALE)
endif()
