# A Morvik display object's software path (convert, scale, present) next to
# libswscale converting and scaling in one call (the reference links the
# benchmark only).
pkg_check_modules(BENCH_DISPLAY_SWSCALE IMPORTED_TARGET libswscale libavutil)
if(BENCH_DISPLAY_SWSCALE_FOUND)
  oxlen_bench(morvik_display LIBS morvik_engine PkgConfig::BENCH_DISPLAY_SWSCALE)
endif()
