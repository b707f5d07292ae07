# The wavelet codec's plane stages at 720x576 next to libswscale's 4:2:2 to
# BGRA conversion (the reference links the benchmark only).
pkg_check_modules(BENCH_WAVELET_SWSCALE IMPORTED_TARGET libswscale libavutil)
if(BENCH_WAVELET_SWSCALE_FOUND)
  oxlen_bench(wavelet_stages LIBS render PkgConfig::BENCH_WAVELET_SWSCALE)
endif()
