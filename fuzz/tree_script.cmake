oxlen_fuzz(tree_script LIBS core)
