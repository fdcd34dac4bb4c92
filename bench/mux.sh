#!/bin/sh
# Multiplexer benchmark (run by hand, not a test):
#   bench/mux.sh [BUILD_DIR]
# 10 min of 8 Mbit/s PAL MPEG-2 (one 2.4 s clip of closed GOPs repeated) through
# kf_mux and through `ffmpeg -c copy -f dvd` on the same ES, wall time of each and
# their ratio; then kf_mux's peak RSS at 10 and 30 min.
set -eu
build=${1:-build/default}
kf_mux=$(realpath "$build/kf_mux")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 -t 2.4 -vf noise=alls=12:allf=t \
  -c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 \
  -pix_fmt yuv420p -f mpeg2video clip.m2v
# 250 copies = 600 s.
i=0; : > long.m2v
while [ $i -lt 250 ]; do cat clip.m2v >> long.m2v; i=$((i + 1)); done
ls -l clip.m2v long.m2v

now() { date +%s.%N; }
t0=$(now)
/usr/bin/time -f "kf_mux 10 min: %e s wall, %M KiB peak RSS" "$kf_mux" --seconds 600 out clip.m2v
t1=$(now)
rm -rf out
ffmpeg -v error -y -f mpegvideo -i long.m2v -c copy -f dvd ffmpeg.vob
t2=$(now)
rm -f ffmpeg.vob
echo "ffmpeg -c copy -f dvd 10 min: $(echo "$t2 - $t1" | bc) s wall"
echo "wall-time ratio kf_mux / ffmpeg: $(echo "scale=2; ($t1 - $t0) / ($t2 - $t1)" | bc)"
/usr/bin/time -f "kf_mux 30 min: %e s wall, %M KiB peak RSS" "$kf_mux" --seconds 1800 out clip.m2v
rm -rf out
