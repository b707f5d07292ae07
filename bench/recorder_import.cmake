find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport Sql)
oxlen_bench(recorder_import LIBS dialogs_config core oxlen_testsupport)
