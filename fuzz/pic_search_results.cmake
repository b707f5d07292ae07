oxlen_fuzz(pic_search_results LIBS protocol core)
target_sources(fuzz_pic_search_results PRIVATE ${PROJECT_SOURCE_DIR}/Panel/Tabs/OxP03PicSearchResults.cpp)
