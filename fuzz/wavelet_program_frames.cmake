oxlen_fuzz(wavelet_program_frames LIBS render)
