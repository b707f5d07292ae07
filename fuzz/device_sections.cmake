oxlen_fuzz(device_sections LIBS communication)
