oxlen_fuzz(settings_file LIBS communication)
