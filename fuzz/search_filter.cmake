oxlen_fuzz(search_filter LIBS protocol)
