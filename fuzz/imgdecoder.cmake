oxlen_fuzz(imgdecoder LIBS imgdecoder)
