oxlen_fuzz(region_masks LIBS render)
