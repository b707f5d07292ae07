# The H.264-kind decoder next to libavcodec's H.264 decoder on the standard
# twin of the same pictures (the reference links the benchmark only).
pkg_check_modules(BENCH_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_AVCODEC_FOUND AND TARGET h264kind_writer)
  oxlen_bench(h264kind_decode LIBS morvik_h264 h264kind_writer PkgConfig::BENCH_AVCODEC)
  target_include_directories(bench_h264kind_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_h264kind_decode PRIVATE OXLEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
