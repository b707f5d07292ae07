# The half-size picture of a 720 x 576 4:2:0 picture shown in a split window:
# converted then scaled, converted straight into the window, and libswscale
# (the reference links the benchmark only).
pkg_check_modules(BENCH_HALF_NEAREST_SWSCALE IMPORTED_TARGET libswscale libavutil)
if(BENCH_HALF_NEAREST_SWSCALE_FOUND)
  oxlen_bench(half_nearest LIBS codecs platform_display PkgConfig::BENCH_HALF_NEAREST_SWSCALE)
endif()
