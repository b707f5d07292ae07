oxlen_fuzz(backup_medium LIBS tracks)
