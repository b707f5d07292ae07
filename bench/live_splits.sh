#!/bin/sh
# The whole program measured end to end: for N = 4, 8, 16 and 32 it starts
# four live recorder peers (MPEG-2, 720x576 unless set, 25 pictures/s), the
# management-server peer and the real program on Xvfb pinned to two cores,
# and reports per split the pictures shown per second and the jitter (the
# standard deviation of the gaps between shown pictures), and the program's
# CPU by core. Everything it starts ends with it. A split showing more
# pictures a second than its camera sends (25) gets an "ABOVE CAMERA RATE"
# line naming it, and the script ends with status 1.
#
#   bench/live_splits.sh [--size WIDTHxHEIGHT] [--moving [--b-pictures] | --bars] [--kbit N] [build dir] [splits...]
# --size: the cameras' picture size (720x576; 1920x1080 for today's cameras).
# --moving (the default): the cameras show a moving, noisy picture (ffmpeg's
#   testsrc2 with changing noise) at --kbit kbit/s, by default 4000 for
#   720x576 and smaller, 12000 for larger pictures, in GOPs of 25 pictures
#   without B pictures.
# --b-pictures: the moving picture in GOPs of 12 with two B pictures between
#   anchors (I B B P ..., open GOPs), as many recorders send.
# --bars: colour bars instead (about 330 kbit/s at 720x576).
# Environment: OXLEN_LIVE_CORES (default 0,1), OXLEN_LIVE_SECONDS (default 10),
# OXLEN_LIVE_WARMUP (seconds before the measurement, default 15: the splits'
# start and the live clock's settling on a GOP in hand stay out of it).
set -e
size=720x576
content=moving
bpictures=
kbit=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --moving) content=moving; shift ;;
    --bars) content=bars; shift ;;
    --b-pictures) bpictures=1; shift ;;
    --kbit) kbit=$2; shift 2 ;;
    *) break ;;
  esac
done
case $size in
  [0-9]*x[0-9]*) ;;
  *) echo "--size takes WIDTHxHEIGHT, e.g. 1920x1080" >&2; exit 2 ;;
esac
if [ -z "$kbit" ]; then
  width=${size%x*}
  height=${size#*x}
  if [ $((width * height)) -gt $((720 * 576)) ]; then kbit=12000; else kbit=4000; fi
fi
case $kbit in
  *[!0-9]*|'') echo "--kbit takes a whole number of kbit/s" >&2; exit 2 ;;
esac
if [ "$content" = bars ]; then
  OXLEN_LIVE_BARS=1
  export OXLEN_LIVE_BARS
else
  unset OXLEN_LIVE_BARS
fi
if [ -n "$bpictures" ]; then
  OXLEN_LIVE_BPICTURES=1
  export OXLEN_LIVE_BPICTURES
else
  unset OXLEN_LIVE_BPICTURES
fi
build=${1:-build}
[ $# -gt 0 ] && shift
splits=${*:-4 8 16 32}
test_app="$build/tests/app/test_app"
if [ ! -x "$test_app" ]; then
  echo "build test_app and OxlenME first: ninja -C $build test_app OxlenME" >&2
  exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
for n in $splits; do
  OXLEN_LIVE_SPLITS=$n OXLEN_LIVE_SIZE=$size OXLEN_LIVE_KBIT=$kbit OXLEN_LIVE_REPORT="$report" "$test_app" \
    --gtest_also_run_disabled_tests --gtest_filter=Program.DISABLED_MeasureLiveSplitsOnTwoCores > "$report.$n.log" 2>&1 ||
    { status=1; echo "N=$n failed:" >&2; tail -20 "$report.$n.log" >&2; }
  rm -f "$report.$n.log"
done
cat "$report"
if grep -q "ABOVE CAMERA RATE" "$report"; then
  echo "some splits showed more pictures a second than their cameras send" >&2
  status=1
fi
exit $status
