oxlen_fuzz(h264kind_decode LIBS morvik_h264)
