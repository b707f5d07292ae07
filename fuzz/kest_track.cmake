oxlen_fuzz(kest_track LIBS tracks)
