#!/usr/bin/env bash
# How many wavelet levels a tile of 1024 should have, by hand:
#   bench/levels.sh [NCS_BENCH]
# NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it).
#
# The container sets the levels from the image's longer side (its coarsest level 64
# long at most), so a 1024 tile of a large image has more than one of a small image. On
# IMAGES (default: three photos and three images of bench/rate_control.sh's set, from
# WORK of that script, made if missing) at FACTORS (default 10 20 50), for each of
# LEVELS (default 3 4 5 6 7 8), every file at raw ÷ factor (within 0.3%):
# - ours at one step for the image (ncs_bench onestep ... LEVELS), classic and HT;
# - ojph_compress with 1024 tiles, those levels, 64 × 64 blocks, the colour transform,
#   at one step searched to the size;
# - opj_compress -t 1024,1024 -I with those levels, asked for the ratio (its own rate
#   control, within a few tenths of a percent of the size).
# Gives the PSNR over all RGB samples of each; the container's own levels are marked.
# Runs a job an image on each of CORES (default "0 1 2 3 4 5"). Writes bench/levels.md.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bin=${1:-build/bench/bin/ncs_bench}
set_dir=${WORK:-build/bench/rate-work}/set
read -r -a cores <<<"${CORES:-0 1 2 3 4 5}"
read -r -a factors <<<"${FACTORS:-10 20 50}"
read -r -a levels <<<"${LEVELS:-3 4 5 6 7 8}"
work=build/bench/levels-work
table=${TABLE:-bench/levels.md}
mkdir -p "$work" "$set_dir"
[[ -f $set_dir/elephants.ppm ]] || "$bin" rowset "$set_dir" >/dev/null
for photo in Storm RainDrops GreenMeadow; do
  [[ -f $work/$photo.ppm ]] || "$bin" image "/usr/share/backgrounds/mate/nature/$photo.jpg" "$work/$photo.ppm"
done
read -r -a images <<<"${IMAGES:-$work/Storm.ppm $work/RainDrops.ppm $work/GreenMeadow.ppm $set_dir/elephants.ppm $set_dir/wide_row.ppm $set_dir/alternating_rows.ppm}"


# One image's lines of the table, a factor a line: measure PPM CORE.
measure() {
  local ppm=$1 core=$2 name own raw target line c h j o
  name=$(basename "$ppm" .ppm)
  local dir=$work/$name
  mkdir -p "$dir"
  read -r width height < <(sed -n 2p "$ppm")
  raw=$((width * height * 3))
  for f in "${factors[@]}"; do
    target=$((raw / f))
    line="| $name | $f |"
    for l in "${levels[@]}"; do
      c=$(taskset -c "$core" "$bin" onestep "$ppm" "$dir/o.ecw" "$target" classic "$l" | psnr_field)
      h=$(taskset -c "$core" "$bin" onestep "$ppm" "$dir/o.ecw" "$target" ht "$l" | psnr_field)
      ojph_at "$ppm" "$target" "$l" "$dir/ojph.j2k" -tile_size '{1024,1024}' >/dev/null
      j=$(ojph_psnr "$bin" "$ppm" "$dir/ojph.j2k" "$dir")
      # OpenJPEG refuses levels that a short edge tile cannot hold.
      rm -f "$dir/opj.j2k"
      o=—
      if taskset -c "$core" opj_compress -i "$ppm" -o "$dir/opj.j2k" -t 1024,1024 -I -n $((l + 1)) -r "$f" >/dev/null 2>&1 &&
        [[ -s $dir/opj.j2k ]]; then
        o=$(opj_psnr "$bin" "$ppm" "$dir/opj.j2k" "$dir")
      fi
      line="$line $c / $h / $j / $o |"
    done
    # The container's levels for this image: onestep without LEVELS writes them.
    taskset -c "$core" "$bin" onestep "$ppm" "$dir/o.ecw" "$target" classic >"$dir/own.txt"
    own=$(sed -n 's/^levels: //p' "$dir/own.txt")
    echo "$line $own |"
  done >"$dir/lines.md"
}

started=$(date +%s)
for ((i = 0; i < ${#images[@]}; i++)); do
  measure "${images[i]}" "${cores[i % ${#cores[@]}]}" &
  if (((i + 1) % ${#cores[@]} == 0)); then wait; fi
done
wait
{
  echo "Measured at $measured in $(($(date +%s) - started)) s."
  echo "PSNR dB over all RGB samples at raw ÷ factor: ours classic at one step / ours HT at one step / ojph_compress at one step / opj_compress -I, all with 1024 tiles."
  echo
  printf '| image | factor |'
  for l in "${levels[@]}"; do printf ' %s levels |' "$l"; done
  echo ' container levels |'
  printf '|---|---|'
  for _ in "${levels[@]}"; do printf -- '---|'; done
  echo '---|'
  for ppm in "${images[@]}"; do cat "$work/$(basename "$ppm" .ppm)/lines.md"; done
} >"$table"
cat "$table"
