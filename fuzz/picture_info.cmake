oxlen_fuzz(picture_info LIBS tracks)
oxlen_fuzz(gop_index LIBS tracks)
