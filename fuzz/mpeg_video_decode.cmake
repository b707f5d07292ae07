oxlen_fuzz(mpeg_video_decode LIBS codecs)
