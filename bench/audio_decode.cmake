# Real-time factor of Morvik's audio decoders next to libavcodec's decoders of
# the same streams (the reference links the benchmark only).
pkg_check_modules(BENCH_AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(BENCH_AVCODEC_FOUND)
  oxlen_bench(audio_decode OWN_MAIN LIBS morvik_audio g7221_test_frames PkgConfig::BENCH_AVCODEC)
  # The G.722.1 frames are written from the standard's table file.
  target_compile_definitions(bench_audio_decode PRIVATE OXLEN_STANDARDS_DIR="${PROJECT_SOURCE_DIR}/../shared/standards")
endif()
