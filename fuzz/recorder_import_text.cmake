oxlen_fuzz(recorder_import_text LIBS core)
target_sources(fuzz_recorder_import_text PRIVATE ${PROJECT_SOURCE_DIR}/dialogs/config/RecorderImportData.cpp
                                                    ${PROJECT_SOURCE_DIR}/dialogs/config/RecorderChecks.cpp)
