oxlen_fuzz(kest_answers LIBS communication)
