#!/usr/bin/env bash
# The rate control on images whose rows of tiles differ, by hand:
#   bench/rate_control.sh [NCS_BENCH]
# NCS_BENCH defaults to build/bench/bin/ncs_bench (bench/run.sh builds it).
#
# The set of `ncs_bench rowset` (photos stacked and tiled: smooth over busy and the
# reverse, ramps of detail, short last rows, strips one tile wide, one row many tiles
# wide; IMAGES names a part of it), at FACTORS (default 5 10 20 50), with each of CODERS (default classic ht). Each
# save runs on one core of CORES (default "0 1 2 3 4 5"), a job a core side by side, and
# is measured against the oracle: our own coder at one step for the whole image, searched
# to the save's size (`ncs_bench onestep`). Targets:
# - the file within ±1.5% of raw ÷ factor (smaller only where tiles went lossless);
# - its PSNR over all RGB samples at least the oracle's less 0.15 dB;
# - no band of 1024 lines more than 0.5 dB under the oracle's same band.
# Classic files are set beside opj_compress -I untiled at their size too (OPJ_UNTILED=0
# leaves it out): OpenJPEG's own rate allocation over the whole image, an oracle that
# is none of our code, where its quantisation reaches the size.
# The save's time is its own report (the PPM read included), on one core while the
# other jobs run on theirs. Writes bench/rate_control.md and prints which targets hold.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bin=${1:-build/bench/bin/ncs_bench}
read -r -a cores <<<"${CORES:-0 1 2 3 4 5}"
read -r -a factors <<<"${FACTORS:-5 10 20 50}"
read -r -a coders <<<"${CODERS:-classic ht}"
work=${WORK:-build/bench/rate-work}
table=${TABLE:-bench/rate_control.md}
mkdir -p "$work/set" "$work/jobs"
rm -f "$work"/jobs/*
"$bin" rowset "$work/set" >"$work/set.txt"

# Fields of one save and its oracle, as name=value: run NAME FACTOR CODER CORE.
run() {
  local name=$1 f=$2 coder=$3 core=$4 ppm=$work/set/$1.ppm out=$work/jobs/$1-$2-$3
  local width height ms bytes levels
  read -r width height < <(sed -n 2p "$ppm")
  ms=$(taskset -c "$core" "$bin" encode "$ppm" "$out.ecw" "$f" "$coder" | sed -n 's/^time: *\([0-9]*\) ms/\1/p')
  bytes=$(stat -c %s "$out.ecw")
  "$bin" quality "$ppm" "$out.ecw" >"$out.ours"
  taskset -c "$core" "$bin" onestep "$ppm" "$out.oracle.ecw" "$bytes" "$coder" >"$out.oracle"
  # Classic files against OpenJPEG's own rate allocation too, untiled, where it reaches the size.
  : >"$out.opj"
  mkdir -p "$work/jobs/$1-$2"
  if [[ $coder == classic && ${OPJ_UNTILED:-1} == 1 ]]; then
    levels=$(od -An -tu1 -j20 -N1 "$out.ecw" | tr -d ' ')
    if taskset -c "$core" opj_compress -i "$ppm" -o "$out.j2k" -I -n $((levels + 1)) \
      -r "$(ratio_of "$ppm" "$bytes")" >/dev/null 2>&1; then
      echo "opj $(stat -c %s "$out.j2k") $(opj_psnr "$bin" "$ppm" "$out.j2k" "$work/jobs/$1-$2")" >"$out.opj"
    fi
  fi
  rm -rf "$out.j2k" "$work/jobs/$1-$2"
  rm -f "$out.ecw" "$out.oracle.ecw"
  awk -v name="$name" -v f="$f" -v coder="$coder" -v w="$width" -v h="$height" -v ms="$ms" -v bytes="$bytes" '
    FNR == 1 {file++}
    $1 == "psnr:" {psnr[file] = $2}
    $1 == "band" {for (i = 3; i <= NF; i++) band[file, i - 2] = $i; bands = NF - 2}
    $1 == "lossless" {lossless = $3 "/" $5}
    $1 == "row" && file == 1 {
      for (i = 3; i <= NF; i++) if ($i != "-") {
        if (least == "" || $i + 0 < least) least = $i + 0
        if ($i + 0 > most) most = $i + 0
        if (last != "") {r = $i / last; if (r < 1) r = 1 / r; if (r > jump) jump = r}
        last = $i + 0
      }
    }
    $1 == "bytes:" {oracleBytes = $2}
    $1 == "time:" {searchMs = $2}
    $1 == "codings:" {codings = $2}
    $1 == "opj" {opjBytes = $2; opjPsnr = $3}
    END {
      worst = 1e9
      for (i = 1; i <= bands; i++) {
        d = band[1, i] - band[2, i]
        if (d < worst) {worst = d; at = i}
      }
      printf "name=%s factor=%s coder=%s width=%s height=%s ms=%s bytes=%s oracle_bytes=%s", name, f, coder, w, h, ms, bytes, oracleBytes
      printf " lossless=%s psnr=%s oracle=%s worst=%.2f band=%d band_ours=%s band_oracle=%s", lossless, psnr[1], psnr[2], worst, at, band[1, at], band[2, at]
      printf " spread=%.2f jump=%.2f coding_ms=%.0f", (least > 0 ? most / least : 1), (jump > 0 ? jump : 1), searchMs / codings
      printf " opj_bytes=%s opj=%s\n", (opjBytes == "" ? "-" : opjBytes), (opjPsnr == "" ? "-" : opjPsnr)
    }' "$out.ours" "$out.oracle" "$out.opj" >"$out.txt"
}

# The jobs, largest images first, dealt to the cores in turn.
jobs=()
while read -r name width height; do
  [[ -z ${IMAGES:-} || " $IMAGES " == *" $name "* ]] || continue
  for f in "${factors[@]}"; do
    for coder in "${coders[@]}"; do jobs+=("$((width * height)) $name $f $coder"); done
  done
done <"$work/set.txt"
mapfile -t jobs < <(printf '%s\n' "${jobs[@]}" | sort -rn)
started=$(date +%s)
for ((w = 0; w < ${#cores[@]}; w++)); do
  (
    for ((i = w; i < ${#jobs[@]}; i += ${#cores[@]})); do
      read -r _ name f coder <<<"${jobs[i]}"
      run "$name" "$f" "$coder" "${cores[w]}"
    done
  ) &
done
wait
elapsed=$(($(date +%s) - started))

cat "$work"/jobs/*.txt >"$work/results.txt"
{
  echo "Measured at $measured in ${elapsed} s: $(wc -l <"$work/results.txt") saves, each on one core of ${cores[*]}, side by side."
  echo "Size: the file against raw ÷ factor (target ±1.5%, smaller only where tiles went lossless)."
  echo "PSNR: over all RGB samples, ours / the oracle's at the same size (our coder at one step, searched to our file's size; target Δ ≥ −0.15 dB)."
  echo "Worst band: the band of 1024 lines (1 the top) furthest under the oracle's same band, ours / oracle (target Δ ≥ −0.5 dB)."
  echo "Steps: the rows' steps (each row's median LL step, lossless tiles left out), the largest over the smallest, and the largest ratio between neighbouring rows; the oracle's are 1."
  echo "opj_compress -I untiled: classic files only, OpenJPEG's own rate allocation at our file's ratio, with our levels; far under our bytes where its quantisation cannot reach them (— where it was left out or failed)."
  echo "Save: one core, the time the save reports (PPM read included), its Mpixels/s, and how many times it takes the oracle's mean coding of the whole image at one step (no PPM read, no lossless checks)."
  for coder in "${coders[@]}"; do
    echo
    echo "### ${coder}"
    echo
    echo "| image | size | factor | size off | lossless tiles | PSNR dB: ours / oracle (Δ) | worst band: Δ dB (band: ours / oracle) | steps: spread / neighbours | save ms (Mpx/s; ÷ one coding) | opj_compress -I untiled: PSNR dB (bytes against ours) |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    awk -v coder="$coder" '
      {for (i = 1; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]}}
      v["coder"] != coder {next}
      {
        raw = v["width"] * v["height"] * 3
        off = (v["bytes"] * v["factor"] / raw - 1) * 100
        mpx = v["width"] * v["height"] / 1000 / v["ms"]
        printf "| %s | %s × %s | %s | %+.2f%% | %s | %s / %s (%+.2f) | %+.2f (%s: %s / %s) | %s / %s | %s (%.1f; %.1f×) | %s |\n", v["name"], v["width"], v["height"], v["factor"], off, v["lossless"], v["psnr"], v["oracle"], v["psnr"] - v["oracle"], v["worst"], v["band"], v["band_ours"], v["band_oracle"], v["spread"], v["jump"], v["ms"], mpx, v["ms"] / v["coding_ms"], (v["opj"] == "-" ? "—" : sprintf("%s (%+.2f%%)", v["opj"], (v["opj_bytes"] / v["bytes"] - 1) * 100))
      }' "$work/results.txt" | sort -t'|' -k2,2 -k4,4n
  done
} >"$table"

# Which targets hold, a line a coder and target, with the saves that miss.
summary() {
  awk -v coder="$1" '
    {for (i = 1; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]}}
    v["coder"] != coder {next}
    {
      n++
      id = v["name"] "@" v["factor"]
      off = (v["bytes"] * v["factor"] / (v["width"] * v["height"] * 3) - 1) * 100
      split(v["lossless"], l, "/")
      if (off > 1.5 || (off < -1.5 && l[1] == 0)) sizeMiss = sizeMiss sprintf(" %s(%+.1f%%)", id, off); else size++
      d = v["psnr"] - v["oracle"]
      if (d < -0.15) psnrMiss = psnrMiss sprintf(" %s(%+.2f)", id, d); else psnr++
      if (v["worst"] < -0.5) bandMiss = bandMiss sprintf(" %s(%+.2f)", id, v["worst"]); else band++
    }
    END {
      printf "%s: size within ±1.5%%: %d of %d%s\n", coder, size, n, sizeMiss == "" ? "" : ";" sizeMiss
      printf "%s: PSNR ≥ oracle − 0.15 dB: %d of %d%s\n", coder, psnr, n, psnrMiss == "" ? "" : ";" psnrMiss
      printf "%s: worst band ≥ oracle − 0.5 dB: %d of %d%s\n", coder, band, n, bandMiss == "" ? "" : ";" bandMiss
    }' "$work/results.txt"
}
{
  echo
  echo "### Targets"
  echo
  for coder in "${coders[@]}"; do summary "$coder" | sed 's/^/- /'; done
} >>"$table"
for coder in "${coders[@]}"; do summary "$coder"; done
