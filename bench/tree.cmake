oxlen_bench(tree LIBS core)
