#!/usr/bin/env bash
# The benchmarks, by hand: bench/run.sh [BUILD_DIR]
# Builds the bench preset (into BUILD_DIR, build/bench by default), measures the
# codec stand-in side by side with OpenJPEG's opj_compress and opj_decompress at
# the same thread count and coding settings, and writes bench/results.md.
#
# To add a benchmark, add a line at the end:  section "Title" COMMAND ARGS...
# It runs once and its standard output (a Markdown table, say) goes under the title.
#
# REPEATS (default 3) runs of each measurement on the photo, BIG_REPEATS (default 1)
# on the 16384 x 16384 image; the median is kept. Work files go to BUILD_DIR/bench-work.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/bench}
repeats=${REPEATS:-3}
big_repeats=${BIG_REPEATS:-1}
threads=$(nproc)
jobs=${ECW_JOBS:-$threads}  # the build's parallelism, as in scripts/test.sh
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
results=$root/bench/results.md

cmake --preset bench -B "$build" >/dev/null
# A benchmark that does not build stops the run with the compiler's words.
cmake --build "$build" -j"$jobs" --target ncs_bench filter_bench >/dev/null
bin=$build/bin
work=$build/bench-work
mkdir -p "$work"

# Runs COMMAND `count` times; prints the median wall seconds, the median peak
# resident KB and the median of the time the program reports itself ("time: N ms"
# or "decode time: N ms"; empty when it reports none).
measure() {
  local count=$1; shift
  local walls=() peaks=() selfs=()
  for ((i = 0; i < count; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 ||
      { cat "$work/out.txt" >&2; echo "failed: $*" >&2; exit 1; }
    read -r wall peak <"$work/time.txt"
    walls+=("$wall"); peaks+=("$peak")
    selfs+=("$(sed -n 's/^\(decode \)\{0,1\}time: *\([0-9]*\) ms.*/\2/p' "$work/out.txt" | head -1)")
  done
  echo "$(median "${walls[@]}") $(median "${peaks[@]}") $(median "${selfs[@]}")"
}

median() {
  printf '%s\n' "$@" | grep . | sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }
ms() { awk -v s="$1" 'BEGIN {printf "%.0f", s * 1000}'; }

row() {  # operation ours_ms opj_ms ours_kb opj_kb target
  echo "| $1 | $2 | $3 | $(ratio "$2" "$3")x | $6 | $(mb "$4") | $(mb "$5") | $(ratio "$4" "$5") |" >>"$results"
}

# Encode at ratio 20, then full and 1/16 decodes, of one image.
compare() {  # slug title ppm count
  local slug=$1 title=$2 ppm=$3 count=$4
  local ecw=$work/$slug.ecw ours_j2k=$work/$slug-ours.j2k opj_j2k=$work/$slug-opj.j2k
  # ncs_bench replaces its output; the compressor itself never overwrites a file.
  read -r e_wall e_peak _ <<<"$(measure "$count" "$bin/ncs_bench" encode "$ppm" "$ecw" 20)"
  local levels; levels=$(od -An -tu1 -j24 -N1 "$ecw" | tr -d ' ')
  local side; side=$(od -An -tu4 -j16 -N4 "$ecw" | tr -d ' ')
  read -r o_wall o_peak _ <<<"$(measure "$count" opj_compress -i "$ppm" -o "$opj_j2k" -r 20 -I \
    -n $((levels + 1)) -t "$side,$side" -threads "$threads")"
  "$bin/ncs_bench" extract "$ecw" "$ours_j2k"
  read -r _ d_peak d_self <<<"$(measure "$count" "$bin/ncs_bench" decode "$ecw" 1)"
  read -r _ od_peak od_self <<<"$(measure "$count" opj_decompress -i "$ours_j2k" -o "$work/out.ppm" -threads "$threads")"
  read -r _ q_peak q_self <<<"$(measure "$count" "$bin/ncs_bench" decode "$ecw" 16)"
  read -r _ oq_peak oq_self <<<"$(measure "$count" opj_decompress -i "$ours_j2k" -o "$work/out.ppm" -r 4 -threads "$threads")"
  rm -f "$work/out.ppm"
  local raw; raw=$(( $(stat -c %s "$ppm") ))
  {
    echo
    echo "### $title"
    echo
    echo "Tiles $side x $side, $levels wavelet levels; achieved ratio $(ratio "$raw" "$(stat -c %s "$ecw")") (ours), $(ratio "$raw" "$(stat -c %s "$opj_j2k")") (opj_compress)."
    echo
    echo "| operation | ours ms | OpenJPEG ms | time ratio | target | ours MB | OpenJPEG MB | memory ratio |"
    echo "|---|---|---|---|---|---|---|---|"
  } >>"$results"
  row "encode, ratio 20 (whole process)" "$(ms "$e_wall")" "$(ms "$o_wall")" "$e_peak" "$o_peak" "time <= 1.0x, memory <= 0.25x"
  row "full decode" "$d_self" "$od_self" "$d_peak" "$od_peak" "<= 1.1x"
  row "1/16 decode (opj_decompress -r 4)" "$q_self" "$oq_self" "$q_peak" "$oq_peak" "<= 1.2x"
}

# Achieved ratios of our compressor on photos, against the targets.
rates() {
  echo >>"$results"
  echo "| photo | lossless | 5 | 10 | 20 | 50 |" >>"$results"
  echo "|---|---|---|---|---|---|" >>"$results"
  local jpeg
  for jpeg in "$photo" /usr/share/backgrounds/mate/nature/{Blinds,Dune,Storm,Wood,Aqua}.jpg; do
    "$bin/ncs_bench" image "$jpeg" "$work/rate.ppm"
    local raw line; raw=$(( $(stat -c %s "$work/rate.ppm") )); line="| $(basename "$jpeg")"
    for r in 1 5 10 20 50; do
      rm -f "$work/rate.ecw"
      "$bin/ncs_bench" encode "$work/rate.ppm" "$work/rate.ecw" "$r" >/dev/null
      line="$line | $(ratio "$raw" "$(stat -c %s "$work/rate.ecw")")"
    done
    echo "$line |" >>"$results"
  done
  rm -f "$work/rate.ppm" "$work/rate.ecw"
}

section() {  # title command args...
  local title=$1; shift
  { echo; echo "## $title"; echo; "$@"; } >>"$results"
}

[ -s "$work/photo.ppm" ] || "$bin/ncs_bench" image "$photo" "$work/photo.ppm"
[ -s "$work/big.ppm" ] || "$bin/ncs_bench" image "$photo" "$work/big.ppm" 16384 16384

{
  echo "# Benchmarks"
  echo
  echo "Written by bench/run.sh on $(date -u +%Y-%m-%d), $threads threads on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),"
  echo "OpenJPEG $(opj_decompress -h 2>&1 | sed -n 's/.*library v\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' | head -1) tools beside the codec stand-in on the same library."
  echo
  echo "## Codec stand-in against opj_compress and opj_decompress"
  echo
  echo "Both sides use every core, the irreversible 9/7 wavelet with one quality layer at ratio 20,"
  echo "the same tiles and levels and 64 x 64 code blocks; the decodes read the very same codestream."
  echo "Encode times are of the whole process (reading the PPM included). Decode times are those the"
  echo "programs report for the decoding itself (opj_decompress: header and decode, not writing its"
  echo "output; ours: open to last line). Memory is each process's peak resident size. Medians of"
  echo "$repeats runs on the photo, $big_repeats on the large image, which mirrors the photo out to 16384 x 16384."
} >"$results"

compare photo "Elephants, 5640 x 3172" "$work/photo.ppm" "$repeats"
compare big "16384 x 16384" "$work/big.ppm" "$big_repeats"
section "Achieved compression ratios of our compressor" rates

section "Filter against the codec calls" "$bin/filter_bench" "$photo" 7 64

echo "wrote $results"
