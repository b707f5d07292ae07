oxlen_bench(rtp_receive LIBS render)
