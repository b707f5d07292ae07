oxlen_fuzz(net_clock_text LIBS core)
