oxlen_fuzz(simd_idct LIBS video)
