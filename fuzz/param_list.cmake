oxlen_fuzz(param_list LIBS protocol)
if(OXLEN_FUZZ)
  # Coverage feedback from the library under test, not only from the harness.
  target_compile_options(protocol PRIVATE -fsanitize=fuzzer-no-link)
endif()
