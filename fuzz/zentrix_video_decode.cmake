oxlen_fuzz(zentrix_video_decode LIBS zentrix zentrixdec)
