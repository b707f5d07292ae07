oxlen_fuzz(simd_motion LIBS video)
