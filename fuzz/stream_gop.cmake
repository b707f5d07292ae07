oxlen_fuzz(stream_gop LIBS communication)
