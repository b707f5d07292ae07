oxlen_fuzz(mpeg_video_chain LIBS codecs)
