oxlen_fuzz(jpeg_decode LIBS codecs)
