oxlen_fuzz(mpeg4kind_decode LIBS morvik_mpeg4)
