# Motion-JPEG decoding to planar 4:2:0 next to a plain libjpeg-turbo decode of
# the same 720 x 576 pictures.
find_package(JPEG)
if(JPEG_FOUND)
  oxlen_bench(mjpeg_decode LIBS codecs JPEG::JPEG)
endif()
