oxlen_fuzz(gop_decoder LIBS codecs)
