oxlen_fuzz(talnor_reply LIBS talnor_engine)
