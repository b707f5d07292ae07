oxlen_fuzz(picture_snapshot LIBS morvik_engine)
