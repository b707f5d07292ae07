oxlen_fuzz(jpeg_frames LIBS render)
