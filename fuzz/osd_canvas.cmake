oxlen_fuzz(osd_font LIBS render)
oxlen_fuzz(osd_dib LIBS render)
