#!/usr/bin/env bash
# A large save on several cores against one-core saves side by side, by hand:
#   bench/save_scaling.sh [NCS_BENCH...]
# Each NCS_BENCH (default build/bench/bin/ncs_bench; give two builds to compare them in
# one run) saves a photo-like image of $SIDE × $SIDE (default 8192: 64 tiles of 1024) at
# factor $FACTOR (default 20), made line by line from the LadyBird photo, on each lossy
# coder (CODERS, default "classic ht": the default and the fast mode):
# - on 1, 2, 4 and 8 cores (taskset -c, the first of $CORES, default "0 1 2 3 4 5 6 7":
#   name eight cores that other work leaves free), the median of REPEATS (default 3) runs;
# - eight one-core saves side by side, one process a core, the slowest taken;
# and gives the 8-core save's throughput against the eight side by side (the target is
# 0.85). Writes bench/save_scaling.md.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=(build/bench/bin/ncs_bench)
side=${SIDE:-8192}
factor=${FACTOR:-20}
read -r -a cores <<<"${CORES:-0 1 2 3 4 5 6 7}"
[ ${#cores[@]} -ge 8 ] || { echo "CORES names fewer than eight cores" >&2; exit 1; }
first_of() { local IFS=,; echo "${cores[*]:0:$1}"; }
repeats=${REPEATS:-3}
work=${WORK:-build/bench/scaling-work}
mkdir -p "$work"
table=bench/save_scaling.md
photo=$work/LadyBird.ppm
"${bins[0]}" image /usr/share/backgrounds/mate/nature/LadyBird.jpg "$photo"

ms() { sed -n 's/^time: *\([0-9]*\) ms/\1/p' "$1"; }
# Median milliseconds of one save on the first n of the cores.
save_ms() {
  local bin=$1 coder=$2 n=$3 runs=()
  for ((i = 0; i < repeats; i++)); do
    taskset -c "$(first_of "$n")" \
      "$bin" synth "$photo" "$work/big.ecw" "$side" "$side" "$factor" "$coder" >"$work/one.txt"
    runs+=("$(ms "$work/one.txt")")
  done
  median "${runs[@]}"
}
# Milliseconds of the slowest of eight one-core saves side by side.
side_by_side_ms() {
  local bin=$1 coder=$2 pids=() slowest=0 t
  for ((c = 0; c < 8; c++)); do
    taskset -c "${cores[c]}" \
      "$bin" synth "$photo" "$work/big$c.ecw" "$side" "$side" "$factor" "$coder" >"$work/side$c.txt" &
    pids+=($!)
  done
  wait "${pids[@]}"
  for ((c = 0; c < 8; c++)); do
    t=$(ms "$work/side$c.txt")
    ((t > slowest)) && slowest=$t
    rm -f "$work/big$c.ecw"
  done
  echo "$slowest"
}

{
  echo "Measured at $measured, load average $(cut -d' ' -f1-3 /proc/loadavg) before."
  echo "Save of a photo-like $side × $side image at factor $factor; ms are medians of $repeats, on cores $(first_of 8)."
  echo
  echo "| build | coder | ms on 1 / 2 / 4 / 8 cores | speed-up on 8 | eight one-core saves side by side, ms | 8-core throughput against them |"
  echo "|---|---|---|---|---|---|"
} >"$table"
read -r -a coders <<<"${CODERS:-classic ht}"
for coder in "${coders[@]}"; do
  for bin in "${bins[@]}"; do
    t1=$(save_ms "$bin" "$coder" 1)
    t2=$(save_ms "$bin" "$coder" 2)
    t4=$(save_ms "$bin" "$coder" 4)
    t8=$(save_ms "$bin" "$coder" 8)
    eight=$(side_by_side_ms "$bin" "$coder")
    awk -v b="$bin" -v p="$coder" -v t1="$t1" -v t2="$t2" -v t4="$t4" -v t8="$t8" -v e="$eight" \
      'BEGIN {printf "| %s | %s | %d / %d / %d / %d | %.2f× | %d | %.2f× |\n", b, p, t1, t2, t4, t8, t1 / t8, e, e / (8 * t8)}' >>"$table"
  done
done
echo >>"$table"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)." >>"$table"
rm -f "$work/big.ecw"
cat "$table"
