#!/usr/bin/env bash
# Two builds' lossy saves side by side, to compare how they steer the file's step:
#   bench/steering_compare.sh OLD_NCS_BENCH [NEW_NCS_BENCH]
# NEW_NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it); build the
# old one from another commit in a folder of its own.
#
# Dune, LadyBird and Wood at factors 5 and 20, both lossy paths (classic with
# NCS_CLASSIC_TILES=1), on one core (taskset -c $CORE, default 2): each build's save
# time (median of REPEATS, default 5), bytes against raw ÷ factor, and PSNR over all
# RGB samples. Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:?usage: bench/steering_compare.sh OLD_NCS_BENCH [NEW_NCS_BENCH]}
new=${2:-build/bench/bin/ncs_bench}
core=${CORE:-2}
repeats=${REPEATS:-5}
work=${WORK:-build/bench/steering-work}
mkdir -p "$work"

. bench/common.sh
save_ms() {
  local bin=$1 ppm=$2 out=$3 ratio=$4 classic=$5 runs=()
  for ((i = 0; i < repeats; i++)); do
    runs+=("$(NCS_CLASSIC_TILES=$classic taskset -c "$core" "$bin" encode "$ppm" "$out" "$ratio" |
      sed -n 's/^time: *\([0-9]*\) ms/\1/p')")
  done
  median "${runs[@]}"
}
psnr() { "$new" quality "$1" "$2" | sed -n 's/^psnr: *\([0-9.]*\) dB/\1/p'; }

echo "| photo | factor | path | save ms: old / new | bytes off raw ÷ factor: old / new | PSNR dB: old / new |"
echo "|---|---|---|---|---|---|"
for name in Dune LadyBird Wood; do
  ppm=$work/$name.ppm
  "$new" image "/usr/share/backgrounds/mate/nature/$name.jpg" "$ppm"
  read -r width height < <(sed -n 2p "$ppm")
  raw=$((width * height * 3))
  for f in 5 20; do
    for classic in "" 1; do
      o=$(save_ms "$old" "$ppm" "$work/old.ecw" "$f" "$classic")
      n=$(save_ms "$new" "$ppm" "$work/new.ecw" "$f" "$classic")
      path=high-throughput
      [[ -n $classic ]] && path=classic
      echo "| $name | $f | $path | $o / $n |" \
        "$(off "$work/old.ecw" "$raw" "$f") / $(off "$work/new.ecw" "$raw" "$f") |" \
        "$(psnr "$ppm" "$work/old.ecw") / $(psnr "$ppm" "$work/new.ecw") |"
    done
  done
done
