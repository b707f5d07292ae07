oxlen_fuzz(stream_decoder_commands LIBS render)
