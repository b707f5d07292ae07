oxlen_fuzz(zentrix_records LIBS zentrix)
