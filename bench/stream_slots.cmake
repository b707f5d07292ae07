oxlen_bench(stream_slots LIBS communication)
