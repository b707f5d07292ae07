oxlen_fuzz(translation_table LIBS core)
