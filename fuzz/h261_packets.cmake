oxlen_fuzz(h261_packets LIBS codecs)
