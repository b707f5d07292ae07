oxlen_fuzz(zentrix_audio_chunks LIBS zentrix)
