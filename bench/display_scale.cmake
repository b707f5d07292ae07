# Nearest scaling of the memory graphics outputs next to libswscale's point
# and fast bilinear scalers (the reference links the benchmark only).
pkg_check_modules(BENCH_DISPLAY_SWSCALE IMPORTED_TARGET libswscale libavutil)
if(BENCH_DISPLAY_SWSCALE_FOUND)
  oxlen_bench(display_scale LIBS platform_display PkgConfig::BENCH_DISPLAY_SWSCALE)
endif()
