oxlen_fuzz(camera_commands LIBS core)
