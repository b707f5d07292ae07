# Morvik's YV12-to-RGB32 forms next to libswscale, and its JPEG encoder next to
# libjpeg-turbo at quality 80 (the references link the benchmark only).
pkg_check_modules(BENCH_SNAP_SWSCALE IMPORTED_TARGET libswscale libavutil)
pkg_check_modules(BENCH_SNAP_JPEG IMPORTED_TARGET libjpeg)
if(BENCH_SNAP_SWSCALE_FOUND AND BENCH_SNAP_JPEG_FOUND)
  oxlen_bench(morvik_snapshot LIBS morvik_engine PkgConfig::BENCH_SNAP_SWSCALE PkgConfig::BENCH_SNAP_JPEG)
endif()
