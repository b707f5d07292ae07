oxlen_fuzz(split_frames LIBS render)
