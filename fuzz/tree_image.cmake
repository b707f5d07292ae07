oxlen_fuzz(tree_image LIBS core)
