oxlen_fuzz(adpcm_decoder LIBS morvik_audio)
