oxlen_fuzz(rtp_decoder_stages LIBS render)
