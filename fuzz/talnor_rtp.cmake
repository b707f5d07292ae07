oxlen_fuzz(talnor_rtp LIBS talnor_engine)
