oxlen_fuzz(simd_noise_filter LIBS video)
