oxlen_fuzz(mp4_reader LIBS tracks)
