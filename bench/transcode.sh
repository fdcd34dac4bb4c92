#!/bin/sh
# Title conversion speed: kf_probe --convert against ffmpeg -target pal-dvd
# plus dvdauthor on a 60 s 1280x720 25 fps H.264+AAC clip, run alternately.
# Usage: bench/transcode.sh [BUILD_DIR] [RUNS]. Prints wall times, the ratio
# of the medians and kf_probe's peak RSS. Never run by the test suite.
set -eu
build=${1:-build/default}
runs=${2:-3}
probe="$build/kf_probe"
work=${BENCH_DIR:-/tmp/kf-bench-transcode}
mkdir -p "$work"
clip="$work/clip720.mp4"
if [ ! -s "$clip" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25:d=60" \
        -f lavfi -i "sine=f=440:r=48000:d=60" -c:v libx264 -preset veryfast -bf 2 \
        -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
fi
cat > "$work/dvd.xml" <<XML
<dvdauthor dest="$work/ref">
  <vmgm />
  <titleset><titles><pgc><vob file="$work/ref.mpg" /></pgc></titles></titleset>
</dvdauthor>
XML
now() { date +%s.%N; }
ours=""; theirs=""
i=0
while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/out" "$work/ref" "$work/ref.mpg"
    t0=$(now)
    "$probe" --convert "$work/out" "$clip" > "$work/probe.log" 2>&1
    t1=$(now)
    ffmpeg -v error -y -i "$clip" -target pal-dvd "$work/ref.mpg"
    VIDEO_FORMAT=PAL dvdauthor -x "$work/dvd.xml" > /dev/null 2>&1
    t2=$(now)
    a=$(echo "$t1 - $t0" | bc); b=$(echo "$t2 - $t1" | bc)
    echo "run $i: kf_probe ${a}s  ffmpeg+dvdauthor ${b}s  ($(grep -o 'peak RSS [0-9]* MB' "$work/probe.log"))"
    ours="$ours $a"; theirs="$theirs $b"
    i=$((i + 1))
done
median() { echo "$@" | tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
mo=$(median $ours); mt=$(median $theirs)
echo "median: kf_probe ${mo}s, ffmpeg+dvdauthor ${mt}s, ratio $(echo "scale=2; $mo / $mt" | bc)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
