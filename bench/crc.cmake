oxlen_bench(crc LIBS core)
