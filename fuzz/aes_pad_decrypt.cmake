oxlen_fuzz(aes_pad_decrypt LIBS core)
