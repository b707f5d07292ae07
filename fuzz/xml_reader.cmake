oxlen_fuzz(xml_reader LIBS core)
# Coverage feedback needs the library under test instrumented as well.
if(OXLEN_FUZZ)
  target_compile_options(core PRIVATE -fsanitize=fuzzer-no-link)
endif()
