oxlen_fuzz(dcfm_splitter LIBS codecs)
