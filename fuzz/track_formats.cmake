oxlen_fuzz(hdr_track LIBS tracks)
oxlen_fuzz(mpeg_track LIBS tracks)
oxlen_fuzz(slot_file LIBS tracks)
oxlen_fuzz(gop_message LIBS tracks)
