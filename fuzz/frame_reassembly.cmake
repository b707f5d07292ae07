oxlen_fuzz(frame_reassembly LIBS communication)
