oxlen_fuzz(morvik_open_stream LIBS morvik_engine)
oxlen_fuzz(morvik_file_ends LIBS morvik_engine)
oxlen_fuzz(morvik_input_data LIBS morvik_engine)
oxlen_fuzz(morvik_file_index LIBS morvik_engine)
