# Pictures per second and CPU per port of 1, 16 and 100 Morvik ports playing
# H.264-kind CIF and D1 streams with a decode callback, next to the decoder
# alone on the same groups.
if(TARGET h264kind_writer)
  oxlen_bench(morvik_ports LIBS morvik_engine morvik_stream h264kind_writer)
  target_include_directories(bench_morvik_ports PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_morvik_ports PRIVATE OXLEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
