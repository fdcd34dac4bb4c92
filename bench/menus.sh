#!/bin/sh
# Menu encoding benchmark (run by hand, not a test):
#   bench/menus.sh [BUILD_DIR]
# 4 chapter pages of 10 s, each with six 320x240 video thumbnails, through the
# menu encoder's EncodeAll, against ffmpeg encoding one still page for 40 s to
# DVD MPEG-2 (the encoding floor): wall time of each and their ratio. Then the
# peak RSS of 4 and of 16 pages (a page is loaded only while it is encoded).
set -eu
build=$(realpath "${1:-build/default}")
tests="$build/tests/kf_engine_tests"
[ -x "$tests" ] || { echo "build kf_engine_tests first ($tests)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Figures swing with other load on the machine: say how busy it was.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v mpeg2video -q:v 3 thumb.mpg
# An opaque background, as a template page has.
ffmpeg -nostdin -v error -f lavfi -i "gradients=size=720x576:seed=7" -frames:v 1 -pix_fmt rgb24 page.png

run() {
  mkdir -p "out$1"
  KF_BENCH_PAGES=$1 KF_BENCH_CLIP="$work/thumb.mpg" KF_BENCH_BACKGROUND="$work/page.png" \
  KF_BENCH_OUT="$work/out$1" /usr/bin/time -f "peak RSS %M KiB, wall %e s" \
    "$tests" --gtest_also_run_disabled_tests --gtest_filter='MenuEncoding.DISABLED_BenchChapterPages' \
    2>&1 | grep -E '^menus:|peak RSS|FAILED|Failure' | grep -v '^\[' || true
  rm -rf "out$1"
}

now() { date +%s.%N; }
r4=$(run 4); echo "$r4"
ours=$(echo "$r4" | sed -n 's/^menus: 4 pages, \([0-9]*\) ms$/\1/p')
t0=$(now)
ffmpeg -nostdin -v error -y -loop 1 -i page.png -t 40 -target pal-dvd -an floor.mpg
t1=$(now)
floor=$(echo "($t1 - $t0) * 1000" | bc)
echo "ffmpeg -loop 1 -t 40 -target pal-dvd: $(printf '%.0f' "$floor") ms"
[ -n "$ours" ] && echo "wall-time ratio EncodeAll / ffmpeg: $(echo "scale=2; $ours / $floor" | bc)"
# ffmpeg picks its own thread count; the same single-threaded for comparison.
t0=$(now)
ffmpeg -nostdin -v error -y -threads 1 -loop 1 -i page.png -t 40 -target pal-dvd -threads 1 -an floor1.mpg
t1=$(now)
floor1=$(echo "($t1 - $t0) * 1000" | bc)
echo "the same with -threads 1: $(printf '%.0f' "$floor1") ms"
[ -n "$ours" ] && echo "wall-time ratio EncodeAll / ffmpeg -threads 1: $(echo "scale=2; $ours / $floor1" | bc)"
run 16
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
