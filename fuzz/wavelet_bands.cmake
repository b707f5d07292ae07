oxlen_fuzz(wavelet_bands LIBS codecs)
