oxlen_fuzz(wavelet_frames LIBS render)
