# 4:2:0 to BGRA next to libswscale (the reference links the benchmark only).
pkg_check_modules(BENCH_SWSCALE IMPORTED_TARGET libswscale libavutil)
if(BENCH_SWSCALE_FOUND)
  oxlen_bench(yuv_to_rgb LIBS video PkgConfig::BENCH_SWSCALE)
endif()
