oxlen_fuzz(answer_reassembly LIBS communication)
if(OXLEN_FUZZ)
  target_compile_options(communication PRIVATE -fsanitize=fuzzer-no-link)
endif()
