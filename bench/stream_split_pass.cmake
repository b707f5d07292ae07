if(TARGET recorder_playback_peer)
  oxlen_bench(stream_split_pass LIBS communication recorder_playback_peer oxlen_testsupport)
endif()
