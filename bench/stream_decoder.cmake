# The stream decoder playing 720 x 576 MPEG-2 GOPs from its queue, next to
# libavcodec's mpeg2video decoder (one thread) on the same GOPs, bare and
# followed by libswscale's conversion to 32-bit RGB; the
# presentation jitter of 200 pictures on the real clock; and how many such
# streams one decode thread serves before its load level reaches 2.
pkg_check_modules(BENCH_SD_AVCODEC IMPORTED_TARGET libavcodec libavutil libswscale)
if(BENCH_SD_AVCODEC_FOUND)
  oxlen_bench(stream_decoder LIBS render oxlen_testsupport PkgConfig::BENCH_SD_AVCODEC)
  target_sources(bench_stream_decoder PRIVATE ${PROJECT_SOURCE_DIR}/tests/render/StreamFeeder.cpp
                                              ${PROJECT_SOURCE_DIR}/tests/codecs/MpegVideoTestSupport.cpp)
  target_include_directories(bench_stream_decoder PRIVATE ${PROJECT_SOURCE_DIR}/tests/render
                                                          ${PROJECT_SOURCE_DIR}/tests/codecs)
endif()
