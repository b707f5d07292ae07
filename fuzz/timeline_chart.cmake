oxlen_fuzz(timeline_chart LIBS core)
