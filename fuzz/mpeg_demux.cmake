oxlen_fuzz(mpeg_demux LIBS codecs)
