oxlen_fuzz(text_codec LIBS core)
