# JPEG frames of an RTP stream to planar 4:2:0 through the client's decoder
# stage, next to libjpeg-turbo's own YCbCr decode and libavcodec's mjpeg
# decoder on the same 352 x 288 and 704 x 576 pictures.
find_package(JPEG)
pkg_check_modules(BENCH_RTPJPEG_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(JPEG_FOUND AND BENCH_RTPJPEG_AVCODEC_FOUND)
  oxlen_bench(rtp_jpeg_stage LIBS render JPEG::JPEG PkgConfig::BENCH_RTPJPEG_AVCODEC)
endif()
