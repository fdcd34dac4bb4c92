#!/bin/sh
# Adding-sources benchmark (run by hand, not a test):
#   bench/add-sources.sh [BUILD_DIR]
# 1. A 2-hour source (a 10 s 1280x720 clip looped with -c copy), once MP4 and
#    once MPEG-TS, each added alone to a fresh window: the time from the
#    AddFiles call to its root row (goal: within 1 s).
# 2. 50 one-second clips through AddFiles in one batch, against ffprobe on
#    each clip one after the other (goal: ratio at most 1.0); during the
#    batch a 20 ms timer's largest gap between ticks (goal: 200 ms or less).
# The machine may be shared: the load is printed before and after.
set -eu
build=$(realpath "${1:-build/default}")
tests="$build/tests/kf_app_tests"
[ -x "$tests" ] || { echo "build kf_app_tests first ($tests)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
export QT_QPA_PLATFORM=offscreen

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=r=48000 \
  -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac ten.mp4
# 720 loops of 10 s: two hours.
ffmpeg -nostdin -v error -stream_loop 719 -i ten.mp4 -c copy long.mp4
ffmpeg -nostdin -v error -stream_loop 719 -i ten.mp4 -c copy -f mpegts long.ts
ls -l long.mp4 long.ts | awk '{ print $5, $NF }'
KF_BENCH_LONG="$work/long.mp4:$work/long.ts" "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='AddingSourcesBench.DISABLED_RootRowOfALongSource' 2>&1 | grep '^long:'

mkdir clips
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=48000 \
  -t 1 -c:v mpeg4 -c:a mp2 one.mkv
for i in $(seq -w 1 50); do cp one.mkv "clips/clip$i.mkv"; done
cat clips/* > /dev/null
line=$(KF_BENCH_BATCH="$work/clips" "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='AddingSourcesBench.DISABLED_BatchOfClips' 2>&1 | grep '^batch:')
echo "$line"
ours=$(echo "$line" | sed -n 's/.*AddFiles \([0-9]*\) ms.*/\1/p')
start=$(date +%s%N)
for f in clips/*; do ffprobe -v error -show_format -show_streams "$f" > /dev/null; done
probe=$(( ($(date +%s%N) - start) / 1000000 ))
echo "ffprobe on each clip: $probe ms"
printf 'ratio AddFiles / ffprobe: %.3f\n' "$(echo "$ours / $probe" | bc -l)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
