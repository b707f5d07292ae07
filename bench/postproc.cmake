# Deblocking and deringing next to libpostproc (the reference links the
# benchmark only); the clips are made by ffmpeg when the benchmark starts.
pkg_check_modules(BENCH_POSTPROC IMPORTED_TARGET libpostproc)
if(BENCH_POSTPROC_FOUND)
  oxlen_bench(postproc LIBS video PkgConfig::BENCH_POSTPROC)
endif()
