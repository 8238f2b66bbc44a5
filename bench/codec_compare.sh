#!/usr/bin/env bash
# The compressor against the one it replaced and against OpenJPEG and OpenJPH, by hand:
#   bench/codec_compare.sh OLD_NCS_BENCH [NEW_NCS_BENCH]
# OLD_NCS_BENCH is ncs_bench built from the tree to compare with (for instance main,
# unpacked with `git archive` into a folder of its own and built with ECW_BUILD_BENCH);
# NEW_NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it). With
# BASE_NCS_BENCH set to a third build (the branch's starting point), a second table
# sets it beside ours.
#
# On photos none of the other benchmarks use, at factors 5, 10, 20 and 50, on one core
# (taskset -c $CORE, default 2), the median of REPEATS (default 3) runs:
# - save time: ours, the old one, opj_compress -t 1024,1024 and ojph_compress with
#   1024 tiles at the same ratio and levels (whole processes, PPM read included; ours
#   report their own time, which includes reading the PPM too);
# - PSNR over all RGB samples at the same file size (within 0.15% where the steering
#   lets a coding land there): ours at the old file's size; at the size ours reached, our high-throughput path (encode ... ht),
#   opj_compress -I untiled (whole-image rate control) and ojph_compress with our
#   tiles, levels, 64 x 64 blocks and colour transform at one step for the image;
# - seams: PSNR within 8 pixels of a tile edge less the PSNR elsewhere, ours and
#   ojph_compress untiled at one step at our size (the same bands of an image coded
#   without tiles: what the photo's content there costs by itself).
# Writes bench/codec_compare.md (the tables) and bench/rate_distortion.dat, from which
# bench/rate_distortion.gp draws bench/rate_distortion.png.
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:?usage: bench/codec_compare.sh OLD_NCS_BENCH [NEW_NCS_BENCH]}
new=${2:-build/bench/bin/ncs_bench}
base=${BASE_NCS_BENCH:-}
core=${CORE:-2}
repeats=${REPEATS:-3}
work=${WORK:-build/bench/compare-work}
photos=(nature/Dune nature/LadyBird nature/Wood nature/TwoWings)
factors=(5 10 20 50)
mkdir -p "$work"
table=bench/codec_compare.md
data=bench/rate_distortion.dat

. bench/common.sh
# Median milliseconds a save takes by its own report.
save_ms() {
  local bin=$1 ppm=$2 out=$3 ratio=$4 runs=()
  for ((i = 0; i < repeats; i++)); do
    runs+=("$(taskset -c "$core" "$bin" encode "$ppm" "$out" "$ratio" | sed -n 's/^time: *\([0-9]*\) ms/\1/p')")
  done
  median "${runs[@]}"
}
bytes() { stat -c %s "$1"; }
ratio_for() { awk -v r="$1" -v b="$2" 'BEGIN {print r / b}'; }
field() { sed -n "s/^$1: *\([0-9.]*\) dB/\1/p"; }
# Seam band PSNR less the interior's, from the output of quality or psnr.
seam_gap() { awk '/^seam/ {s = $3} /^interior/ {i = $3} END {printf "%+.2f", s - i}'; }
# Ours coded at TARGET bytes, within 0.15% where the steering lets it (five codings at
# most, each asking for the ratio corrected by where the one before landed):
#   encode_at PPM TARGET OUT [CODER]
encode_at() {
  local ppm=$1 target=$2 out=$3 coder=${4:-classic} ratio got
  ratio=$(ratio_for "$raw" "$target")
  for ((i = 0; i < 5; i++)); do
    "$new" encode "$ppm" "$out" "$ratio" "$coder" >/dev/null
    got=$(bytes "$out")
    awk -v g="$got" -v t="$target" 'BEGIN {d = g / t - 1; exit !(d < 0.0015 && d > -0.0015)}' && break
    ratio=$(awk -v r="$ratio" -v g="$got" -v t="$target" 'BEGIN {print r * g / t}')
  done
}

{
  echo "Measured at $measured against $old, one core (taskset -c $core), median of $repeats."
  echo
  echo "| photo | factor | save ms: ours / old / opj -t 1024 / ojph -t 1024 | ours vs old | ours vs opj | bytes: ours / old | PSNR dB at the old size: ours / old | PSNR dB at our size: ours / HT path / opj -I untiled / ojph one step | seam − interior dB: ours / ojph untiled |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$table"
basetable=$work/base.md
if [[ -n $base ]]; then
  {
    echo
    echo "Against $base, side by side in the same run:"
    echo
    echo "| photo | factor | save ms: base / ours | bytes off raw ÷ factor: base / ours | PSNR dB at the base file's size: base / ours | seam − interior dB: base / ours |"
    echo "|---|---|---|---|---|---|"
  } >"$basetable"
fi
echo "# photo factor bpp_ours psnr_ours bpp_old psnr_old bpp_opj psnr_opj bpp_ojph psnr_ojph bpp_ht psnr_ht" >"$data"

for photo in "${photos[@]}"; do
  name=${photo##*/}
  ppm=$work/$name.ppm
  "$new" image "/usr/share/backgrounds/mate/$photo.jpg" "$ppm"
  read -r width height < <(sed -n 2p "$ppm")
  raw=$((width * height * 3))
  bpp() { awk -v b="$1" -v p="$((width * height))" 'BEGIN {printf "%.4f", 8 * b / p}'; }
  for f in "${factors[@]}"; do
    new_ms=$(save_ms "$new" "$ppm" "$work/new.ecw" "$f")
    old_ms=$(save_ms "$old" "$ppm" "$work/old.ecw" "$f")
    levels=$(od -An -tu1 -j20 -N1 "$work/new.ecw" | tr -d ' ')
    opj_ms=$(CORE=$core wall_ms "$repeats" opj_compress -i "$ppm" -o "$work/tiled.j2k" -t 1024,1024 -r "$f" -n $((levels + 1)))
    old_bytes=$(bytes "$work/old.ecw")
    old_psnr=$("$new" quality "$ppm" "$work/old.ecw" | field psnr)
    # Ours at the old file's size.
    encode_at "$ppm" "$old_bytes" "$work/same.ecw"
    same_psnr=$("$new" quality "$ppm" "$work/same.ecw" | field psnr)
    new_bytes=$(bytes "$work/new.ecw")
    "$new" quality "$ppm" "$work/new.ecw" >"$work/new.txt"
    new_psnr=$(field psnr <"$work/new.txt")
    new_seam=$(seam_gap <"$work/new.txt")
    at_ours=$(ratio_for "$raw" "$new_bytes")
    # Our high-throughput path at our file's size.
    encode_at "$ppm" "$new_bytes" "$work/ht.ecw" ht
    ht_bytes=$(bytes "$work/ht.ecw")
    ht_psnr=$("$new" quality "$ppm" "$work/ht.ecw" | field psnr)
    # OpenJPEG untiled, whole-image rate control, at our file's size.
    opj_compress -i "$ppm" -o "$work/whole.j2k" -I -n $((levels + 1)) -r "$at_ours" >/dev/null 2>&1
    opj_decompress -i "$work/whole.j2k" -o "$work/commented.ppm" >/dev/null 2>&1
    uncomment "$work/commented.ppm" "$work/whole.ppm"
    opj_bytes=$(bytes "$work/whole.j2k")
    opj_psnr=$("$new" psnr "$ppm" "$work/whole.ppm" | field psnr)
    # OpenJPH's own tool with our tiling at our size, and untiled for the seam bands.
    step=$(ojph_at "$ppm" "$new_bytes" "$levels" "$work/ht.j2k" -tile_size '{1024,1024}')
    # shellcheck disable=SC2046
    ojph_ms=$(CORE=$core wall_ms "$repeats" ojph_compress -i "$ppm" -o "$work/ht.j2k" -qstep "$step" $(ojph_args "$levels") -tile_size '{1024,1024}')
    ojph_expand -i "$work/ht.j2k" -o "$work/ht.ppm" >/dev/null 2>&1
    ojph_bytes=$(bytes "$work/ht.j2k")
    ojph_psnr=$("$new" psnr "$ppm" "$work/ht.ppm" | field psnr)
    ojph_at "$ppm" "$new_bytes" "$levels" "$work/untiled.j2k" >/dev/null
    ojph_expand -i "$work/untiled.j2k" -o "$work/untiled.ppm" >/dev/null 2>&1
    untiled_seam=$("$new" psnr "$ppm" "$work/untiled.ppm" 1024 | seam_gap)
    speed_old=$(awk -v a="$old_ms" -v b="$new_ms" 'BEGIN {printf "%.1f×", a / b}')
    speed_opj=$(awk -v a="$new_ms" -v b="$opj_ms" 'BEGIN {printf "%.2f×", a / b}')
    echo "| $name | $f | $new_ms / $old_ms / $opj_ms / $ojph_ms | $speed_old faster | $speed_opj the time | $new_bytes / $old_bytes | $same_psnr / $old_psnr | $new_psnr / $ht_psnr / $opj_psnr / $ojph_psnr | $new_seam / $untiled_seam |" >>"$table"
    echo "$name $f $(bpp "$new_bytes") $new_psnr $(bpp "$old_bytes") $old_psnr $(bpp "$opj_bytes") $opj_psnr $(bpp "$ojph_bytes") $ojph_psnr $(bpp "$ht_bytes") $ht_psnr" >>"$data"
    if [[ -n $base ]]; then
      base_ms=$(save_ms "$base" "$ppm" "$work/base.ecw" "$f")
      "$base" quality "$ppm" "$work/base.ecw" >"$work/base.txt"
      encode_at "$ppm" "$(bytes "$work/base.ecw")" "$work/same.ecw"
      off() { awk -v b="$(bytes "$1")" -v r="$raw" -v f="$f" 'BEGIN {printf "%+.2f%%", (b * f / r - 1) * 100}'; }
      echo "| $name | $f | $base_ms / $new_ms | $(off "$work/base.ecw") / $(off "$work/new.ecw") |" \
        "$(field psnr <"$work/base.txt") / $("$new" quality "$ppm" "$work/same.ecw" | field psnr) |" \
        "$(seam_gap <"$work/base.txt") / $new_seam |" >>"$basetable"
    fi
  done
done
[[ -n $base ]] && cat "$basetable" >>"$table"
gnuplot bench/rate_distortion.gp
cat "$table"
