oxlen_fuzz(zentrix_stream_packets LIBS zentrix)
