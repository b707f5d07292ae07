oxlen_fuzz(wavelet_engine LIBS codecs)
