oxlen_fuzz(simd_deblock LIBS video)
