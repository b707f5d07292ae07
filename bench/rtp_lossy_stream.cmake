# The RTP client's shown pictures of an MPEG-2 stream with B pictures under
# 1 % loss and 3 % reordering, next to the same stream sent clean.
oxlen_bench(rtp_lossy_stream LIBS render)
