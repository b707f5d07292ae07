# The MPEG-4-kind decoder next to libavcodec's MPEG-4 decoder on the same
# ffmpeg-made pictures (the reference links the benchmark only).
pkg_check_modules(BENCH_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_AVCODEC_FOUND AND TARGET mpeg4kind_writer)
  oxlen_bench(mpeg4kind_decode LIBS morvik_mpeg4 mpeg4kind_writer PkgConfig::BENCH_AVCODEC)
  target_include_directories(bench_mpeg4kind_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
