#!/usr/bin/env bash
# The two lossy paths side by side, by hand:
#   bench/classic_path.sh [NCS_BENCH]
# NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it).
#
# On the photos of bench/codec_compare.sh at factors 5, 10, 20 and 50, on one core
# (taskset -c $CORE, default 2): the high-throughput path and the classic one
# (NCS_CLASSIC_TILES=1), each its save time (median of REPEATS, default 3), bytes
# against raw ÷ factor, PSNR over all RGB samples, and PSNR within 8 pixels of a tile
# edge and elsewhere; and the classic path at the high-throughput file's size.
# (bench/save_scaling.sh measures both paths on eight cores.) Writes bench/classic_path.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bench/bin/ncs_bench}
core=${CORE:-2}
repeats=${REPEATS:-3}
work=${WORK:-build/bench/classic-work}
photos=(nature/Dune nature/LadyBird nature/Wood nature/TwoWings)
factors=(5 10 20 50)
mkdir -p "$work"
table=bench/classic_path.md

. bench/common.sh
# Median milliseconds of a save by its own report; CLASSIC=1 for classic tiles.
save_ms() {
  local ppm=$1 out=$2 ratio=$3 runs=()
  for ((i = 0; i < repeats; i++)); do
    runs+=("$(NCS_CLASSIC_TILES=${CLASSIC:-} taskset -c "$core" "$bin" encode "$ppm" "$out" "$ratio" |
      sed -n 's/^time: *\([0-9]*\) ms/\1/p')")
  done
  median "${runs[@]}"
}
field() { "$bin" quality "$1" "$2" | sed -n "s/^$3: *\([0-9.]*\) dB/\1/p"; }

{
  echo "Measured at $(git describe --always --dirty), one core (taskset -c $core), median of $repeats."
  echo
  echo "| photo | factor | save ms: HT / classic | bytes off raw ÷ factor: HT / classic | PSNR dB: HT / classic / classic at HT's size | seam / interior PSNR dB: HT | seam / interior PSNR dB: classic |"
  echo "|---|---|---|---|---|---|---|"
} >"$table"

for photo in "${photos[@]}"; do
  name=${photo##*/}
  ppm=$work/$name.ppm
  "$bin" image "/usr/share/backgrounds/mate/$photo.jpg" "$ppm"
  read -r width height < <(sed -n 2p "$ppm")
  raw=$((width * height * 3))
  for f in "${factors[@]}"; do
    ht_ms=$(save_ms "$ppm" "$work/ht.ecw" "$f")
    classic_ms=$(CLASSIC=1 save_ms "$ppm" "$work/classic.ecw" "$f")
    same=$(awk -v r="$raw" -v b="$(stat -c %s "$work/ht.ecw")" 'BEGIN {print r / b}')
    NCS_CLASSIC_TILES=1 "$bin" encode "$ppm" "$work/same.ecw" "$same" >/dev/null
    echo "| $name | $f | $ht_ms / $classic_ms | $(off "$work/ht.ecw" "$raw" "$f") / $(off "$work/classic.ecw" "$raw" "$f") |" \
      "$(field "$ppm" "$work/ht.ecw" psnr) / $(field "$ppm" "$work/classic.ecw" psnr) / $(field "$ppm" "$work/same.ecw" psnr) |" \
      "$(field "$ppm" "$work/ht.ecw" 'seam psnr') / $(field "$ppm" "$work/ht.ecw" 'interior psnr') |" \
      "$(field "$ppm" "$work/classic.ecw" 'seam psnr') / $(field "$ppm" "$work/classic.ecw" 'interior psnr') |" >>"$table"
  done
done

cat "$table"
