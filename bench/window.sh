#!/usr/bin/env bash
# A 4096 x 4096 window of a 60000 x 60000 file, by hand:
#   bench/window.sh
# - ecwhost load --window into a PPM file (the partial file, then the rename), and to a
#   pipe, at full size and at --size 25%;
# - against the same rows as a stripe decodes them: a full-width view of the window's
#   4096 rows at full resolution (ncs_bench view), which is what a load of the filter's
#   stripes decodes for those rows before any cropping;
# each the median wall time of REPEATS (default 3) runs and the peak resident memory of
# its last run (GNU time), on each core list of CORES (taskset lists, default "2 2-5").
# The file is made once, from Debian's elephants photo at factor 20 (ncs_bench synth,
# several minutes), as build/bench/window-60000.ecw, and reused; BIG overrides it.
# Targets: the window in under 1 s and 150 MB. Writes bench/window.md.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build=build/bench
bin=$build/bin
side=60000
window=4096
x=27952  # the window in the middle of the file, across tile edges (tiles of 1024)
y=27952
repeats=${REPEATS:-3}
read -r -a core_lists <<<"${CORES:-2 2-5}"
big=${BIG:-$build/window-$side.ecw}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
table=bench/window.md

[ -f "$photo" ] || { echo "needs $photo (apt-get install mate-backgrounds)" >&2; exit 1; }
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${ECW_JOBS:-4}" --target ncs_bench ecwhost >/dev/null
work=$(mktemp -d "$build/window-work.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -s "$big" ]; then
  "$bin/ncs_bench" image "$photo" "$work/photo.ppm" >/dev/null
  echo "making $big (once)" >&2
  "$bin/ncs_bench" synth "$work/photo.ppm" "$big.partial" "$side" "$side" 20 >/dev/null
  mv "$big.partial" "$big"
fi

# "median-seconds s, peak-MB MB" of REPEATS runs of a command on core list $1.
measure() {
  local list=$1 runs=() kb=0
  shift
  for ((i = 0; i < repeats; i++)); do
    /usr/bin/time -v -o "$work/time" taskset -c "$list" "$@" >/dev/null 2>"$work/err" ||
      { cat "$work/err" >&2; return 1; }
    runs+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + t[k]; print s}' "$work/time")")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  done
  echo "$(median "${runs[@]}") s, $((kb / 1000)) MB"
}
cores_of() { taskset -c "$1" nproc; }

rect="$x,$y,$window,$window"
bottom=$((y + window - 1))
{
  echo "# A $window x $window window of a $side x $side file"
  echo
  echo "Made by \`bench/window.sh\` on $measured,"
  echo "$(date -u +%F), a machine of $(nproc) cores shared with other builds; each figure the median"
  echo "wall time of $repeats runs and the peak resident memory of the last, from \`/usr/bin/time -v\`."
  echo "The file: \`ncs_bench synth\` of Debian's elephants photo at factor 20, tiles of 1024"
  echo "($(du -m "$big" | cut -f1) MB). The window: --window $rect, across the edges of 25 tiles."
  echo
  echo "| cores | what | command | wall, peak RSS |"
  echo "|---|---|---|---|"
  for list in "${core_lists[@]}"; do
    n=$(cores_of "$list")
    echo "| $n | window into a PPM file | \`ecwhost load BIG w.ppm -q --window $rect\` | $(measure "$list" "$bin/ecwhost" load "$big" "$work/w.ppm" -q --window "$rect") |"
    echo "| $n | window to a pipe | \`ecwhost load BIG - -q --window $rect \\| cat\` | $(measure "$list" sh -c '"$0" load "$1" - -q --window "$2" | cat >/dev/null' "$bin/ecwhost" "$big" "$rect") |"
    echo "| $n | window at 25% into a PPM file | \`ecwhost load BIG w.ppm -q --window $rect --size 25%\` | $(measure "$list" "$bin/ecwhost" load "$big" "$work/w.ppm" -q --window "$rect" --size 25%) |"
    echo "| $n | the window's rows at full width, as a stripe decodes them | \`ncs_bench view BIG 0 $y $((side - 1)) $bottom $side $window\` | $(measure "$list" "$bin/ncs_bench" view "$big" 0 "$y" $((side - 1)) "$bottom" "$side" "$window") |"
  done
  echo
  echo "Target: the window in under 1 s and 150 MB."
} >"$table"
cat "$table"
