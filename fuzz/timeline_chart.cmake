# The chart's rules are toolkit-free: their one source is built in, without the Qt dialogs.
oxlen_fuzz(timeline_chart LIBS core)
target_sources(fuzz_timeline_chart PRIVATE ${PROJECT_SOURCE_DIR}/dialogs/backup/TimelineChartLogic.cpp)
