oxlen_fuzz(stream_picture_info LIBS render)
