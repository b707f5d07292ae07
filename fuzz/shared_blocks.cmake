oxlen_fuzz(shared_blocks LIBS core)
