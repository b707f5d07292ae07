oxlen_fuzz(morvik_display LIBS morvik_engine)
