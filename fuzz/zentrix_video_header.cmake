oxlen_fuzz(zentrix_video_header LIBS zentrix)
