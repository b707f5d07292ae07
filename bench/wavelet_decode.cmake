# The wavelet decoder: megabytes of coded data per second next to
# libjpeg-turbo decoding an ffmpeg-made JPEG of similar size, and milliseconds
# per two-field 720 x 576 colour picture for the plain and the 16-bit
# implementation. Pictures come from our own test encoder.
find_package(JPEG)
if(JPEG_FOUND)
  oxlen_bench(wavelet_decode LIBS codecs JPEG::JPEG oxlen_testsupport)
  target_sources(bench_wavelet_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests/codecs/WaveletTestEncoder.cpp
                                               ${PROJECT_SOURCE_DIR}/tests/codecs/WaveletTestTransform.cpp
                                               ${PROJECT_SOURCE_DIR}/tests/video/PictureSource.cpp)
  target_include_directories(bench_wavelet_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                                          ${PROJECT_SOURCE_DIR}/tests/codecs)
endif()
