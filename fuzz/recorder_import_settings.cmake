oxlen_fuzz(recorder_import_settings LIBS core)
target_sources(fuzz_recorder_import_settings PRIVATE ${PROJECT_SOURCE_DIR}/dialogs/config/RecorderImportData.cpp
                                                    ${PROJECT_SOURCE_DIR}/dialogs/config/RecorderChecks.cpp)
