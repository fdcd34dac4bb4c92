#!/usr/bin/env bash
# A long title through kf_convert (run by hand, never by CTest): makes a
# 720x576 25 fps clip of the given length (2 hours by default) from ffmpeg's
# test sources into a scratch folder, converts it once onto a single-layer
# disc, and prints the wall time, the CPU time and use, the peak RSS (GNU
# time) and the machine's load before and after. The clip and the disc are
# deleted afterwards (they take several GB).
# Usage: bench/long.sh [--tool PATH-TO-kf_convert] [--work FOLDER] [--minutes N]
#                      [--encoders N] [--cores LIST]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$root/build/default/kf_convert"
work=""
minutes=120
encoders=()
pin=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --encoders) encoders=(--encoders "$2"); shift 2 ;;
    --cores) pin=(taskset -c "$2"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "no kf_convert at $tool (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (Debian package 'time')" >&2; exit 2; }
work="${work:-$(mktemp -d)}"
mkdir -p "$work"
trap 'rm -rf "$work/long.mp4" "$work/long.tmp.mp4" "$work/disc"' EXIT
cd "$work"

seconds=$((minutes * 60))
echo "making a ${minutes}-minute 720x576 clip in $work"
ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 long.tmp.mp4
mv long.tmp.mp4 long.mp4

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
t0=$(date +%s.%N)
"${pin[@]}" /usr/bin/time -v -o long.time "$tool" --no-menu --overwrite --size 4400 \
  "${encoders[@]}" --out disc long.mp4 >long.log 2>&1 || { echo "kf_convert failed; see $work/long.log" >&2; exit 1; }
t1=$(date +%s.%N)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.1f", s }' long.time)
rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' long.time)
printf 'kf_convert, %d-minute 720x576 clip: %s s (%d min %02d s), CPU %s s (%.0f %%), peak RSS %d MB\n' \
  "$minutes" "$wall" "$(awk -v w="$wall" 'BEGIN { print int(w / 60) }')" \
  "$(awk -v w="$wall" 'BEGIN { print int(w) % 60 }')" "$cpu" \
  "$(awk -v c="$cpu" -v w="$wall" 'BEGIN { print 100 * c / w }')" $((rss / 1024))
grep -E 'encoders|joins|coded again' long.log || true
