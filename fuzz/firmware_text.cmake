oxlen_fuzz(firmware_text LIBS boards)
