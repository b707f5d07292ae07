oxlen_fuzz(info_text_image LIBS render)
