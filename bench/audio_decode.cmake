# Real-time factor of Morvik's audio decoders next to libavcodec's decoders of
# the same streams (the reference links the benchmark only).
pkg_check_modules(BENCH_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_AVCODEC_FOUND)
  oxlen_bench(audio_decode LIBS morvik_audio PkgConfig::BENCH_AVCODEC)
endif()
