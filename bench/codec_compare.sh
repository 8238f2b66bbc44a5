#!/usr/bin/env bash
# The compressor against the one it replaced and against OpenJPEG, by hand:
#   bench/codec_compare.sh OLD_NCS_BENCH [NEW_NCS_BENCH [BASE_NCS_BENCH]]
# OLD_NCS_BENCH is ncs_bench built from the tree to compare with (for instance main,
# unpacked with `git archive` into a folder of its own and built with ECW_BUILD_BENCH);
# NEW_NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it);
# BASE_NCS_BENCH, if given, is a third build timed in the same run (a change's base),
# with its file's bytes and PSNR.
#
# On photos none of the other benchmarks use, at factors 5, 10, 20 and 50, on one core
# (taskset -c $CORE, default 2), the median of REPEATS (default 3) runs:
# - save time: ours, the old one, and opj_compress -t 1024,1024 at the same ratio and
#   levels (its whole process, PPM read included; ours report their own time, which
#   includes reading the PPM too);
# - PSNR over all RGB samples at the same file size: ours coded at the ratio the old
#   file reached, and opj_compress -I untiled at the ratio ours reached.
# Writes bench/codec_compare.md (the table) and bench/rate_distortion.dat, from which
# bench/rate_distortion.gp draws bench/rate_distortion.png.
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:?usage: bench/codec_compare.sh OLD_NCS_BENCH [NEW_NCS_BENCH]}
new=${2:-build/bench/bin/ncs_bench}
base=${3:-}
core=${CORE:-2}
repeats=${REPEATS:-3}
work=${WORK:-build/bench/compare-work}
photos=(nature/Dune nature/LadyBird nature/Wood nature/TwoWings)
factors=(5 10 20 50)
mkdir -p "$work"
table=bench/codec_compare.md
data=bench/rate_distortion.dat

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Median milliseconds a save takes by its own report.
save_ms() {
  local bin=$1 ppm=$2 out=$3 ratio=$4 runs=()
  for ((i = 0; i < repeats; i++)); do
    runs+=("$(taskset -c "$core" "$bin" encode "$ppm" "$out" "$ratio" | sed -n 's/^time: *\([0-9]*\) ms/\1/p')")
  done
  median "${runs[@]}"
}
# Median wall milliseconds of a command.
wall_ms() {
  local runs=()
  for ((i = 0; i < repeats; i++)); do
    /usr/bin/time -f %e -o "$work/time.txt" taskset -c "$core" "$@" >/dev/null 2>&1
    runs+=("$(awk '{printf "%d", $1 * 1000}' "$work/time.txt")")
  done
  median "${runs[@]}"
}
bytes() { stat -c %s "$1"; }
psnr_of() { "$new" quality "$1" "$2" | sed -n 's/^psnr: *\([0-9.]*\) dB/\1/p'; }

{
  echo "Measured at $(git describe --always --dirty) against $old${base:+ and $base (base)}, one core (taskset -c $core), median of $repeats."
  echo
  if [ -n "$base" ]; then
    echo "| photo | factor | save ms: ours / base / old / opj -t 1024 | ours vs old | ours vs opj | ours vs base | bytes: ours / base / old | PSNR dB: ours / base | PSNR dB at the old size: ours / old | bytes: opj -I | PSNR dB at our size: ours / opj -I untiled |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
  else
    echo "| photo | factor | save ms: ours / old / opj -t 1024 | ours vs old | ours vs opj | bytes: ours / old | PSNR dB at the old size: ours / old | bytes: opj -I | PSNR dB at our size: ours / opj -I untiled |"
    echo "|---|---|---|---|---|---|---|---|---|"
  fi
} >"$table"
echo "# photo factor bpp_ours psnr_ours bpp_old psnr_old bpp_opj psnr_opj" >"$data"

for photo in "${photos[@]}"; do
  name=${photo##*/}
  ppm=$work/$name.ppm
  "$new" image "/usr/share/backgrounds/mate/$photo.jpg" "$ppm"
  read -r width height < <(sed -n 2p "$ppm")
  raw=$((width * height * 3))
  for f in "${factors[@]}"; do
    new_ms=$(save_ms "$new" "$ppm" "$work/new.ecw" "$f")
    old_ms=$(save_ms "$old" "$ppm" "$work/old.ecw" "$f")
    [ -z "$base" ] || base_ms=$(save_ms "$base" "$ppm" "$work/base.ecw" "$f")
    levels=$(od -An -tu1 -j20 -N1 "$work/new.ecw" | tr -d ' ')
    opj_ms=$(wall_ms opj_compress -i "$ppm" -o "$work/tiled.j2k" -t 1024,1024 -r "$f" -n $((levels + 1)))
    old_bytes=$(bytes "$work/old.ecw")
    old_psnr=$(psnr_of "$ppm" "$work/old.ecw")
    # Ours at the old file's size.
    "$new" encode "$ppm" "$work/same.ecw" "$(awk -v r="$raw" -v b="$old_bytes" 'BEGIN {print r / b}')" >/dev/null
    same_psnr=$(psnr_of "$ppm" "$work/same.ecw")
    new_bytes=$(bytes "$work/new.ecw")
    new_psnr=$(psnr_of "$ppm" "$work/new.ecw")
    # OpenJPEG untiled, whole-image rate control, at our file's size.
    opj_compress -i "$ppm" -o "$work/whole.j2k" -I -n $((levels + 1)) \
      -r "$(awk -v r="$raw" -v b="$new_bytes" 'BEGIN {print r / b}')" >/dev/null 2>&1
    opj_decompress -i "$work/whole.j2k" -o "$work/commented.ppm" >/dev/null 2>&1
    # Without the comment line OpenJPEG puts after the magic number.
    { printf 'P6\n'; tail -c +"$(($(head -2 "$work/commented.ppm" | wc -c) + 1))" "$work/commented.ppm"; } >"$work/whole.ppm"
    opj_bytes=$(bytes "$work/whole.j2k")
    opj_psnr=$("$new" psnr "$ppm" "$work/whole.ppm" | sed -n 's/^psnr: *\([0-9.]*\) dB/\1/p')
    speed_old=$(awk -v a="$old_ms" -v b="$new_ms" 'BEGIN {printf "%.1f×", a / b}')
    speed_opj=$(awk -v a="$new_ms" -v b="$opj_ms" 'BEGIN {printf "%.2f×", a / b}')
    if [ -n "$base" ]; then
      speed_base=$(awk -v a="$new_ms" -v b="$base_ms" 'BEGIN {printf "%.2f×", a / b}')
      echo "| $name | $f | $new_ms / $base_ms / $old_ms / $opj_ms | $speed_old faster | $speed_opj the time | $speed_base the time | $new_bytes / $(bytes "$work/base.ecw") / $old_bytes | $new_psnr / $(psnr_of "$ppm" "$work/base.ecw") | $same_psnr / $old_psnr | $opj_bytes | $new_psnr / $opj_psnr |" >>"$table"
    else
      echo "| $name | $f | $new_ms / $old_ms / $opj_ms | $speed_old faster | $speed_opj the time | $new_bytes / $old_bytes | $same_psnr / $old_psnr | $opj_bytes | $new_psnr / $opj_psnr |" >>"$table"
    fi
    bpp() { awk -v b="$1" -v p="$((width * height))" 'BEGIN {printf "%.4f", 8 * b / p}'; }
    echo "$name $f $(bpp "$new_bytes") $new_psnr $(bpp "$old_bytes") $old_psnr $(bpp "$opj_bytes") $opj_psnr" >>"$data"
  done
done
gnuplot bench/rate_distortion.gp
cat "$table"
