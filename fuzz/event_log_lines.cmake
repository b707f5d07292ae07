oxlen_fuzz(event_log_lines LIBS core)
