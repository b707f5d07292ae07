if(TARGET recorder_stream_peer)
  oxlen_bench(socket_pool LIBS communication recorder_stream_peer)
endif()
