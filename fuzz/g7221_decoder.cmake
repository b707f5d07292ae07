oxlen_fuzz(g7221_decoder LIBS morvik_audio)
