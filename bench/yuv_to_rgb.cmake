# YUV to RGB next to libswscale, and line interpolation next to libpostproc's
# followed by libswscale (the references link the benchmark only).
pkg_check_modules(BENCH_SWSCALE IMPORTED_TARGET libswscale libavutil)
pkg_check_modules(BENCH_YUV_POSTPROC IMPORTED_TARGET libpostproc)
if(BENCH_SWSCALE_FOUND)
  oxlen_bench(yuv_to_rgb LIBS video PkgConfig::BENCH_SWSCALE)
  if(BENCH_YUV_POSTPROC_FOUND)
    target_link_libraries(bench_yuv_to_rgb PRIVATE PkgConfig::BENCH_YUV_POSTPROC)
    target_compile_definitions(bench_yuv_to_rgb PRIVATE OX_HAVE_POSTPROC=1)
  endif()
endif()
