oxlen_fuzz(split_events LIBS communication)
