#!/usr/bin/env bash
# Benchmark of the input preview's scrubbing (run by hand, never by CTest):
# makes a 60 s 1920x1080 25 fps H.264 clip with a key frame every 10 s once,
# then prints, for releases of the slider between key frames, the time until
# the key frame before the place is shown and until the exact picture, and
# for a newer place during an older decode, the time to its first picture.
# The machine's load is printed before and after.
# Usage: bench/scrub.sh [--build FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
[ "${1:-}" = "--build" ] && build="$2"
work="$root/build/bench-scrub"
mkdir -p "$work"
clip="$work/gop10-1080p.mkv"
if [ ! -f "$clip" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=60" \
    -threads 2 -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -bf 3 \
    -pix_fmt yuv420p "$clip.tmp.mkv"
  mv "$clip.tmp.mkv" "$clip"
fi
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$build/scrub_bench" "$clip"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
