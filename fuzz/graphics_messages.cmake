oxlen_fuzz(graphics_messages LIBS render)
