oxlen_fuzz(param_list LIBS protocol)
