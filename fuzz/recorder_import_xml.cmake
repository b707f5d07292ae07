oxlen_fuzz(recorder_import_xml LIBS core)
target_sources(fuzz_recorder_import_xml PRIVATE ${PROJECT_SOURCE_DIR}/dialogs/config/RecorderImportData.cpp
                                                    ${PROJECT_SOURCE_DIR}/dialogs/config/RecorderChecks.cpp)
