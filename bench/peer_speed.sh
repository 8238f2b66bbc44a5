#!/usr/bin/env bash
# Our saves against OpenJPEG's and OpenJPH's tools on one core at the same size, by hand:
#   bench/peer_speed.sh [NCS_BENCH]
# NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it).
#
# On the benchmarks' photos at FACTORS (default 5 10 20 50), on one core (taskset -c
# $CORE, default 2), the median of REPEATS (default 3) runs:
# - classic (the default): our save against opj_compress -t 1024,1024 -I with our levels,
#   asked for our file's ratio (its own rate control lands near it); target at most
#   0.5× its time at factors 10 to 50;
# - high-throughput: our save against ojph_compress with 1024 tiles, our levels, 64 × 64
#   blocks and the colour transform at one step searched to our file's size (within
#   0.3%; the search is not timed); target at most 1.2× its time at every factor.
# Every time is a whole process's processor time (user and system, PPM read included,
# FORMAT='%U %S'; FORMAT=%e for wall time): on one core with the machine otherwise
# idle the two are the same, and under load the processor time is the steadier.
# The PSNR over all RGB samples of each file is given beside. Writes bench/peer_speed.md.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bin=${1:-build/bench/bin/ncs_bench}
core=${CORE:-2}
repeats=${REPEATS:-3}
work=${WORK:-build/bench/peer-work}
read -r -a photos <<<"${PHOTOS:-nature/Dune nature/LadyBird nature/Wood nature/TwoWings}"
read -r -a factors <<<"${FACTORS:-5 10 20 50}"
table=${TABLE:-bench/peer_speed.md}
mkdir -p "$work"


export FORMAT=${FORMAT:-%U %S}
# Median milliseconds of our save: save_ms PPM OUT RATIO CODER.
save_ms() { CORE=$core wall_ms "$repeats" "$bin" encode "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f×", a / b}'; }

{
  echo "Measured at $measured, one core (taskset -c $core), median of $repeats; load average $(cut -d' ' -f1-3 /proc/loadavg) before."
  echo
  echo "| photo | factor | classic ms: ours / opj -t 1024 -I | classic vs opj | bytes: ours / opj | PSNR dB: ours / opj | HT ms: ours / ojph | HT vs ojph | bytes: ours / ojph | PSNR dB: ours / ojph |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
} >"$table"
for photo in "${photos[@]}"; do
  name=${photo##*/}
  ppm=$work/$name.ppm
  "$bin" image "/usr/share/backgrounds/mate/$photo.jpg" "$ppm"
  for f in "${factors[@]}"; do
    classic_ms=$(save_ms "$ppm" "$work/classic.ecw" "$f" classic)
    levels=$(od -An -tu1 -j20 -N1 "$work/classic.ecw" | tr -d ' ')
    classic_bytes=$(stat -c %s "$work/classic.ecw")
    opj_args=(-i "$ppm" -o "$work/opj.j2k" -t 1024,1024 -I -n $((levels + 1)) -r "$(ratio_of "$ppm" "$classic_bytes")")
    opj_ms=$(CORE=$core wall_ms "$repeats" opj_compress "${opj_args[@]}")
    ht_ms=$(save_ms "$ppm" "$work/ht.ecw" "$f" ht)
    ht_bytes=$(stat -c %s "$work/ht.ecw")
    step=$(ojph_at "$ppm" "$ht_bytes" "$levels" "$work/ojph.j2k" -tile_size '{1024,1024}')
    # shellcheck disable=SC2046
    ojph_ms=$(CORE=$core wall_ms "$repeats" ojph_compress -i "$ppm" -o "$work/ojph.j2k" -qstep "$step" $(ojph_args "$levels") -tile_size '{1024,1024}')
    echo "| $name | $f | $classic_ms / $opj_ms | $(ratio "$classic_ms" "$opj_ms") | $classic_bytes / $(stat -c %s "$work/opj.j2k") |" \
      "$("$bin" quality "$ppm" "$work/classic.ecw" | psnr_field) / $(opj_psnr "$bin" "$ppm" "$work/opj.j2k" "$work") |" \
      "$ht_ms / $ojph_ms | $(ratio "$ht_ms" "$ojph_ms") | $ht_bytes / $(stat -c %s "$work/ojph.j2k") |" \
      "$("$bin" quality "$ppm" "$work/ht.ecw" | psnr_field) / $(ojph_psnr "$bin" "$ppm" "$work/ojph.j2k" "$work") |" >>"$table"
  done
done
cat "$table"
