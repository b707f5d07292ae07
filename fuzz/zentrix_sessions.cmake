oxlen_fuzz(zentrix_sessions LIBS communication)
