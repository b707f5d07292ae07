oxlen_fuzz(rtp_packet LIBS render)
oxlen_fuzz(rtcp_compound LIBS render)
