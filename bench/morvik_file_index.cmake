# Key-frame index build of a 512 MB generated stream file next to a plain
# sequential read of the same file.
oxlen_bench(morvik_file_index LIBS morvik_engine morvik_stream)
