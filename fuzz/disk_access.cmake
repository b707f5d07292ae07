oxlen_fuzz(disk_access_reply LIBS tracks)
oxlen_fuzz(disk_access_request LIBS disk_access)
