#!/usr/bin/env bash
# Benchmark of the main job against the command-line pipeline (run by hand,
# never by CTest). Makes a 60 s 1280x720 25 fps H.264 + AAC clip once, then
# times three conversions by kf_convert and three by `ffmpeg -target pal-dvd`
# followed by dvdauthor at the same video bit rate, three more of the
# pipeline with ffmpeg's encoder given kf_convert's encoder settings (the
# same picture types and quantiser floor: the same quality and size), and
# prints the median wall times, the ratios, the peak RSS of each (GNU time),
# the size of each title's VOBs and the PSNR of each result against the
# source scaled to 720x576. With --long it also
# converts a 5-minute clip once, to show that the peak RSS does not grow
# with the title's length. The comparison runs on all processors and again
# pinned to two (`taskset -c 0,1`), each printing both ratios; --cores LIST
# runs it once, both sides under `taskset -c LIST`; --encoders N passes
# kf_convert's video encoder count. The CPU use of each side (GNU time's user
# + system time over the wall time) is printed too. Then a 30 s HDR (PQ)
# clip takes the tone-mapped road, three times against ffmpeg running the
# same filter chain (resize, tone map, borders) once plus dvdauthor, with the
# peak RSS of each.
# Then kf_convert makes the disc three times more with the default menu,
# each run against the pipeline at the rate the title gets then.
# When window_convert is built beside kf_convert (and --tool-only is not
# given),
# the same clip's project is also converted three times through the main
# window's Convert action and three times through kf_convert's session, in
# one process, and their medians and the window's longest main-thread stall
# are printed. When kinofold is built beside kf_convert (the same), the window's main
# job (headless, `-auto=TRUE -overwrite=TRUE -burn=false -targetsize=200
# -close`) is timed three times against kf_convert on the same job, runs
# alternating, with medians and peak RSS, and three times more with the
# preview panel shown (`-preview=true`) against the runs without it.
# Usage: bench/convert.sh [--tool PATH-TO-kf_convert] [--work FOLDER] [--long]
#                         [--cores LIST] [--encoders N] [--tool-only]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$root/build/default/kf_convert"
work="$root/build/bench-convert"
long=0
pin=()
pinned=0
encoders=()
tool_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --long) long=1; shift ;;
    --cores) pin=(taskset -c "$2"); pinned=1; shift 2 ;;
    --encoders) encoders=(--encoders "$2"); shift 2 ;;
    --tool-only) tool_only=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "no kf_convert at $tool (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (Debian package 'time')" >&2; exit 2; }
mkdir -p "$work"
cd "$work"

clip() {  # clip NAME SECONDS
  [ -f "$1" ] && return
  ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 160k -ac 2 "$1.tmp.mp4"
  mv "$1.tmp.mp4" "$1"
}
clip source60.mp4 60

# A size that gives the title about 7.8 Mbit/s of video (5.8 Mbit/s with the
# default menu, which takes its share), below the DVD limit, so that the
# rate is the budget's and the pipeline can match it.
size=89

now() { date +%s.%N; }
rss_kb() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$1"; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
# CPU seconds (user + system) a GNU time log counts.
cpu_s() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$1"; }

# The PSNR of the pictures a player shows (the disc's as BT.601) against the
# source's (an HD source's as BT.709), both as RGB at 720x576: a disc whose
# colours were not converted to the DVD's matrix shows them wrong, and one
# converted without passing through RGB is not marked down for values a
# conversion through RGB would clip but a player clips alike.
psnr() {  # psnr SOURCE VOB...
  local src="$1"; shift
  local input
  if [ $# -eq 1 ]; then input="$1"; else input="concat:$(IFS='|'; echo "$*")"; fi
  ffmpeg -nostdin -v info -i "$input" -i "$src" -lavfi \
    "[0:v]scale=in_color_matrix=bt601:in_range=tv,format=gbrp,setpts=PTS-STARTPTS[a];[1:v]scale=720:576:in_color_matrix=bt709:in_range=tv,format=gbrp,setpts=PTS-STARTPTS[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR .* average:\([0-9.]*\).*/\1/p' | tail -1
}

ours_run() {  # ours_run SOURCE OUTFOLDER LOG [--no-menu] -> wall seconds
  local t0 t1
  t0=$(now)
  # Bicubic as ffmpeg's own scaling on the pipeline's side (the tool's default
  # is the settings' fast bilinear), so speed and PSNR compare like with like.
  "${pin[@]}" /usr/bin/time -v -o "$3.time" "$tool" "${@:4}" --overwrite --size "$size" \
    --scaler bicubic "${encoders[@]}" --out "$2" "$1" >"$3" 2>&1
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

pipe_source=source60.mp4
# pipe_run RUN RATE [FFMPEG-OPTION...] -> wall seconds. RUN is a kind and a
# number (3, s3, m3, ...); the disc goes to pipe plus the kind.
pipe_run() {
  local t0 t1 run="$1" rate="$2" dir="pipe${1%%[0-9]*}"
  shift 2
  rm -rf "$dir" "pipe$run.mpg"
  t0=$(now)
  "${pin[@]}" /usr/bin/time -v -o "pipe$run.ffmpeg.time" ffmpeg -nostdin -y -v error -i "$pipe_source" \
    -target pal-dvd -aspect 16:9 -b:v "${rate}k" "$@" -c:a ac3 -b:a 192k "pipe$run.mpg"
  VIDEO_FORMAT=PAL "${pin[@]}" /usr/bin/time -v -o "pipe$run.dvdauthor.time" \
    dvdauthor -o "$dir" -t "pipe$run.mpg" >/dev/null 2>&1
  VIDEO_FORMAT=PAL dvdauthor -o "$dir" -T >/dev/null 2>&1
  t1=$(now)
  rm -f "pipe$run.mpg"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# ffmpeg's MPEG-2 encoder with the settings kf_convert gives its own: two B
# pictures between references and a quantiser floor of 1. With its defaults
# (no B pictures, floor 2) the pipeline cannot spend the rate it is asked on
# easy pictures: a smaller, poorer video from less work.
same_settings=(-bf 2 -qmin 1 -lmin 118 -mblmin 118)

pipe_cpu() {  # pipe_cpu RUN -> CPU seconds of ffmpeg and dvdauthor
  awk -v a="$(cpu_s "pipe$1.ffmpeg.time")" -v b="$(cpu_s "pipe$1.dvdauthor.time")" \
    'BEGIN { printf "%.2f", a + b }'
}
pipe_rss_kb() {  # pipe_rss_kb RUN -> the larger peak RSS of its two steps
  local a b
  a=$(rss_kb "pipe$1.ffmpeg.time"); b=$(rss_kb "pipe$1.dvdauthor.time")
  [ "$a" -gt "$b" ] && echo "$a" || echo "$b"
}

# compare: three rounds of kf_convert, the pipeline and the pipeline with our
# encoder settings on the processors "${pin[@]}" gives; prints the table and
# both ratios.
compare() {
  # The sides alternate, so that a change in the machine's load meets them all.
  declare -a ours_t pipe_t same_t ours_c pipe_c same_c
  ours_rss=0; pipe_rss=0; same_rss=0
  rate=""
  for i in 1 2 3; do
    t=$(ours_run source60.mp4 ours "ours$i.log" --no-menu)
    ours_t+=("$t")
    ours_c+=("$(cpu_s "ours$i.log.time")")
    r=$(rss_kb "ours$i.log.time"); [ "$r" -gt "$ours_rss" ] && ours_rss=$r
    # The video rate the budget chose, for the pipeline.
    rate=$(sed -n 's/.*(VIDEO) - mpeg2video.* \([0-9][0-9]*\) kb\/s.*/\1/p' "ours$i.log" | head -1)
    [ -n "$rate" ] || { echo "kf_convert printed no video rate; see $work/ours$i.log" >&2; exit 1; }
    pipe_t+=("$(pipe_run "$i" "$rate")")
    pipe_c+=("$(pipe_cpu "$i")")
    r=$(pipe_rss_kb "$i"); [ "$r" -gt "$pipe_rss" ] && pipe_rss=$r
    same_t+=("$(pipe_run "s$i" "$rate" "${same_settings[@]}")")
    same_c+=("$(pipe_cpu "s$i")")
    r=$(pipe_rss_kb "s$i"); [ "$r" -gt "$same_rss" ] && same_rss=$r
  done
  ours_psnr=$(psnr source60.mp4 ours/VIDEO_TS/VTS_01_[1-9].VOB)
  pipe_psnr=$(psnr source60.mp4 pipe/VIDEO_TS/VTS_01_[1-9].VOB)
  same_psnr=$(psnr source60.mp4 pipes/VIDEO_TS/VTS_01_[1-9].VOB)
  vob_mb() { cat "$@" | wc -c | awk '{ printf "%.1f", $1 / 1048576 }'; }

  om=$(median "${ours_t[@]}")
  pm=$(median "${pipe_t[@]}")
  oc=$(median "${ours_c[@]}")
  pc=$(median "${pipe_c[@]}")
  cores=$(nproc)
  [ ${#pin[@]} -gt 0 ] && cores="${pin[2]} (taskset)"
  printf 'clip: 60 s 1280x720 25 fps H.264 + AAC; video rate %s kbit/s; cores %s; load %s\n' \
    "$rate" "$cores" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-34s %9s %12s %10s %8s %8s %8s\n' "" "median s" "peak RSS MB" "PSNR dB" "VOB MB" "CPU s" "CPU %"
  row() {  # row NAME MEDIAN RSS-KB PSNR VOB-MB CPU
    printf '%-34s %9.2f %12d %10s %8s %8s %8.0f\n' "$1" "$2" $(($3 / 1024)) "$4" "$5" "$6" \
      "$(awk -v c="$6" -v t="$2" 'BEGIN { print 100 * c / t }')"
  }
  sm=$(median "${same_t[@]}")
  sc=$(median "${same_c[@]}")
  row "kf_convert" "$om" "$ours_rss" "$ours_psnr" "$(vob_mb ours/VIDEO_TS/VTS_01_[1-9].VOB)" "$oc"
  row "ffmpeg + dvdauthor" "$pm" "$pipe_rss" "$pipe_psnr" "$(vob_mb pipe/VIDEO_TS/VTS_01_[1-9].VOB)" "$pc"
  row "the same, our encoder settings" "$sm" "$same_rss" "$same_psnr" \
    "$(vob_mb pipes/VIDEO_TS/VTS_01_[1-9].VOB)" "$sc"
  printf 'wall-time ratio kf_convert / pipeline: %s (with our encoder settings: %s)\n' \
    "$(awk -v a="$om" -v b="$pm" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$om" -v b="$sm" 'BEGIN { printf "%.2f", a / b }')"
  printf 'runs (s): kf_convert %s; pipeline %s; with our settings %s\n' "${ours_t[*]}" "${pipe_t[*]}" \
    "${same_t[*]}"
}

if [ "$pinned" = 1 ]; then
  compare
else
  compare
  pin=(taskset -c 0,1)
  compare
  pin=()
fi

# The same with the default menu (title and disc menus from the default
# template, chapter thumbnails), against the pipeline at the rate the title
# gets then; the pipeline makes no menu.
declare -a menu_t menu_pipe_t menu_same_t
menu_rss=0
for i in 1 2 3; do
  menu_t+=("$(ours_run source60.mp4 ours-menu "menu$i.log")")
  r=$(rss_kb "menu$i.log.time"); [ "$r" -gt "$menu_rss" ] && menu_rss=$r
  menu_rate=$(sed -n 's/.*(VIDEO) - mpeg2video.* \([0-9][0-9]*\) kb\/s.*/\1/p' "menu$i.log" | head -1)
  [ -n "$menu_rate" ] || { echo "kf_convert printed no video rate; see $work/menu$i.log" >&2; exit 1; }
  menu_pipe_t+=("$(pipe_run "m$i" "$menu_rate")")
  menu_same_t+=("$(pipe_run "ms$i" "$menu_rate" "${same_settings[@]}")")
done
mm=$(median "${menu_t[@]}")
mp=$(median "${menu_pipe_t[@]}")
ms=$(median "${menu_same_t[@]}")
printf 'with the default menu (video rate %s kbit/s): kf_convert %.2f s (peak RSS %d MB), pipeline %.2f s, ratio %s; with our encoder settings %.2f s, ratio %s\n' \
  "$menu_rate" "$mm" $((menu_rss / 1024)) "$mp" "$(awk -v a="$mm" -v b="$mp" 'BEGIN { printf "%.2f", a / b }')" \
  "$ms" "$(awk -v a="$mm" -v b="$ms" 'BEGIN { printf "%.2f", a / b }')"
printf 'runs (s): kf_convert %s; pipeline %s; with our settings %s\n' "${menu_t[*]}" "${menu_pipe_t[*]}" \
  "${menu_same_t[*]}"

# The tone-mapped road: 30 s of 1280x720 PQ (HEVC Main10, BT.2020, reference
# white at 100 cd/m2), against ffmpeg running the chain kf_convert builds
# (resize first, then the tone map) once, with our encoder settings.
if [ ! -f hdr30.mkv ]; then
  ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=30" \
    -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,zscale=tin=709:min=709:pin=709:t=smpte2084:m=2020_ncl:p=2020:npl=100,format=yuv420p10le" \
    -c:v libx265 -preset ultrafast -x265-params log-level=error -color_primaries bt2020 \
    -color_trc smpte2084 -colorspace bt2020nc -c:a aac -b:a 160k -ac 2 hdr30.tmp.mkv
  mv hdr30.tmp.mkv hdr30.mkv
fi
tone_map="scale=w=720:h=576:flags=bicubic,zscale=tin=smpte2084:min=2020_ncl:pin=2020:rin=tv:p=2020:t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=mobius:param=0.5:desat=0,zscale=t=709:m=170m:r=tv,format=yuv420p"
declare -a hdr_t hdr_pipe_t
hdr_rss=0; hdr_pipe_rss=0
saved_size=$size; size=45; pipe_source=hdr30.mkv
for i in 1 2 3; do
  hdr_t+=("$(ours_run hdr30.mkv ours-hdr "hdr$i.log" --no-menu)")
  r=$(rss_kb "hdr$i.log.time"); [ "$r" -gt "$hdr_rss" ] && hdr_rss=$r
  hdr_rate=$(sed -n 's/.*(VIDEO) - mpeg2video.* \([0-9][0-9]*\) kb\/s.*/\1/p' "hdr$i.log" | head -1)
  [ -n "$hdr_rate" ] || { echo "kf_convert printed no video rate; see $work/hdr$i.log" >&2; exit 1; }
  hdr_pipe_t+=("$(pipe_run "h$i" "$hdr_rate" -vf "$tone_map" "${same_settings[@]}")")
  r=$(pipe_rss_kb "h$i"); [ "$r" -gt "$hdr_pipe_rss" ] && hdr_pipe_rss=$r
done
size=$saved_size; pipe_source=source60.mp4
hm=$(median "${hdr_t[@]}"); hp=$(median "${hdr_pipe_t[@]}")
printf 'HDR (PQ) 30 s 1280x720, tone-mapped (video rate %s kbit/s): kf_convert %.2f s (peak RSS %d MB), ffmpeg with the same chain + dvdauthor %.2f s (peak RSS %d MB), ratio %s\n' \
  "$hdr_rate" "$hm" $((hdr_rss / 1024)) "$hp" $((hdr_pipe_rss / 1024)) \
  "$(awk -v a="$hm" -v b="$hp" 'BEGIN { printf "%.2f", a / b }')"
printf 'runs (s): kf_convert %s; ffmpeg %s\n' "${hdr_t[*]}" "${hdr_pipe_t[*]}"

window_bench="$(dirname "$tool")/window_convert"
if [ "$tool_only" = 0 ] && [ -x "$window_bench" ]; then
  rm -rf window-bench
  # FFmpeg's own messages go to the log; the figures to the terminal.
  "$window_bench" source60.mp4 "$size" window-bench 2>window-bench.log
fi

# The window's main job, headless, against kf_convert with the window's
# defaults (default menu, fast-bilinear scaler), same clip and size; runs
# alternate, each window run in a fresh home. No preview panel; then the
# same with the preview panel shown (its frames pushed and painted).
kinofold="$(dirname "$tool")/kinofold"
if [ "$tool_only" = 0 ] && [ -x "$kinofold" ]; then
  declare -a win_t cli_t prev_t
  win_rss=0; cli_rss=0; prev_rss=0
  # window_run <tag> <i> [extra switches]: one run in a fresh home; prints its seconds.
  window_run() {
    local tag=$1 i=$2; shift 2
    rm -rf "$tag-home$i"
    mkdir -p "$tag-home$i/Documents" "$tag-home$i/runtime"
    chmod 700 "$tag-home$i/runtime"
    local h="$work/$tag-home$i" t0 t1
    t0=$(now)
    env HOME="$h" XDG_CONFIG_HOME="$h/config" XDG_STATE_HOME="$h/state" XDG_RUNTIME_DIR="$h/runtime" \
      QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$tag$i.time" \
      "$kinofold" -auto=TRUE -overwrite=TRUE -burn=false -targetsize=200 "$@" -close source60.mp4 \
      >"$tag$i.log" 2>&1 || { echo "kinofold failed; see $work/$tag$i.log" >&2; exit 1; }
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
  }
  for i in 1 2 3; do
    win_t+=("$(window_run window "$i")")
    r=$(rss_kb "window$i.time"); [ "$r" -gt "$win_rss" ] && win_rss=$r
    prev_t+=("$(window_run preview "$i" -preview=true)")
    r=$(rss_kb "preview$i.time"); [ "$r" -gt "$prev_rss" ] && prev_rss=$r
    t0=$(now)
    /usr/bin/time -v -o "cli$i.time" "$tool" --overwrite --size 200 --scaler fast-bilinear \
      --out cli source60.mp4 >"cli$i.log" 2>&1
    t1=$(now)
    cli_t+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    r=$(rss_kb "cli$i.time"); [ "$r" -gt "$cli_rss" ] && cli_rss=$r
  done
  wm=$(median "${win_t[@]}")
  cm=$(median "${cli_t[@]}")
  printf '%-22s %10.2f %12d\n' "kinofold (headless)" "$wm" $((win_rss / 1024))
  printf '%-22s %10.2f %12d\n' "kf_convert, same job" "$cm" $((cli_rss / 1024))
  printf 'wall-time ratio kinofold / kf_convert: %s (goal <= 1.05)\n' \
    "$(awk -v a="$wm" -v b="$cm" 'BEGIN { printf "%.2f", a / b }')"
  printf 'runs (s): kinofold %s; kf_convert %s\n' "${win_t[*]}" "${cli_t[*]}"
  vm=$(median "${prev_t[@]}")
  printf '%-22s %10.2f %12d\n' "kinofold, preview shown" "$vm" $((prev_rss / 1024))
  printf 'wall-time ratio preview / no preview: %s (goal <= 1.10)\n' \
    "$(awk -v a="$vm" -v b="$wm" 'BEGIN { printf "%.2f", a / b }')"
  printf 'runs (s): preview %s\n' "${prev_t[*]}"
fi

if [ "$long" = 1 ]; then
  clip source300.mp4 300
  size=266
  t=$(ours_run source300.mp4 ours-long ours-long.log --no-menu)
  printf 'kf_convert, 5-minute clip: %.2f s, peak RSS %d MB\n' "$t" $(($(rss_kb ours-long.log.time) / 1024))
fi
