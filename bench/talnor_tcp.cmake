oxlen_bench(talnor_tcp OWN_MAIN LIBS Talnor stream_server_peer morvik_stream)
