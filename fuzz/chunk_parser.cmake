oxlen_fuzz(chunk_parser LIBS core)
oxlen_fuzz(chunk_block LIBS core)
