oxlen_fuzz(g729_decoder LIBS morvik_audio)
