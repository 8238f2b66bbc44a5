#!/usr/bin/env bash
# The benchmarks, by hand: bench/run.sh [BUILD_DIR [tile-decode]]
# Builds the bench preset (into BUILD_DIR, build/bench by default), measures the
# codec stand-in side by side with OpenJPEG's opj_compress and opj_decompress at
# the same thread count and coding settings, and writes bench/results.md and
# bench/scaling.png. With tile-decode, only the decodes of one tile are measured, on
# the photo and the large image, and their tables go to standard output.
#
# To add a benchmark, add a line at the end:  section "Title" COMMAND ARGS...
# It runs once and its standard output (a Markdown table, say) goes under the title.
#
# REPEATS (default 5) runs of each measurement on the photo, BIG_REPEATS (default 1)
# on the 16384 x 16384 image; the median is kept. The image made through the
# compressor calls is BIG_WIDTH x BIG_HEIGHT (default 100000 x 40000), measured once.
# ECW_JOBS (default nproc) build jobs. Work files go to BUILD_DIR/bench-work.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/bench}
part=${2:-all}
repeats=${REPEATS:-5}
big_repeats=${BIG_REPEATS:-1}
huge_width=${BIG_WIDTH:-100000}
huge_height=${BIG_HEIGHT:-40000}
threads=$(nproc)
jobs=${ECW_JOBS:-$threads}  # the build's parallelism, as in scripts/test.sh
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
results=$root/bench/results.md
picture=$root/bench/scaling.png
# The tree measured, before this run writes anything into it.
measured=$(git describe --always --dirty)
codec_commit=$(git log -1 --format='%h (%s)' -- platform/ncs codec)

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
  echo "| $1 | $2 | $3 | $(ratio "$2" "$3")x | $6 | $(mb "$4") | $(mb "$5") | $(ratio "$4" "$5") |"
}

# Our container's tile side (u32 at byte 16) and wavelet levels (byte 20).
tile_side() { od -An -tu4 -j16 -N4 "$1" | tr -d ' '; }
tile_levels() { od -An -tu1 -j20 -N1 "$1" | tr -d ' '; }

# Encode at ratio 20 against opj_compress with our file's tiles and levels, then the
# decodes of one tile, of one image.
compare() {  # slug title ppm count
  local slug=$1 title=$2 ppm=$3 count=$4
  local ecw=$work/$slug.ecw opj_j2k=$work/$slug-opj.j2k
  # ncs_bench replaces its output; the compressor itself never overwrites a file.
  local m levels side
  m=$(measure "$count" "$bin/ncs_bench" encode "$ppm" "$ecw" 20); read -r e_wall e_peak _ <<<"$m"
  side=$(tile_side "$ecw"); levels=$(tile_levels "$ecw")
  m=$(measure "$count" opj_compress -i "$ppm" -o "$opj_j2k" -r 20 -I \
    -n $((levels + 1)) -t "$side,$side" -threads "$threads"); read -r o_wall o_peak _ <<<"$m"
  local raw; raw=$(( $(stat -c %s "$ppm") ))
  {
    echo
    echo "### $title"
    echo
    echo "Tiles $side x $side, $levels wavelet levels; achieved ratio $(ratio "$raw" "$(stat -c %s "$ecw")") (ours), $(ratio "$raw" "$(stat -c %s "$opj_j2k")") (opj_compress)."
    echo
    compare_header
  } >>"$results"
  row "encode, ratio 20 (whole process)" "$(ms "$e_wall")" "$(ms "$o_wall")" "$e_peak" "$o_peak" \
    "time <= 1.0x, memory <= 0.25x" >>"$results"
  tile_decode "$ecw" "$count" >>"$results"
  rm -f "$opj_j2k"
}

compare_header() {
  echo "| operation | ours ms | OpenJPEG ms | time ratio | target | ours MB | OpenJPEG MB | memory ratio |"
  echo "|---|---|---|---|---|---|---|---|"
}

# The decodes of our file's first tile: its codestream, taken out through the index, by
# opj_decompress, against our reader's view of that tile; every core, then one.
tile_decode() {  # ecw count
  local ecw=$1 count=$2 j2k=$work/tile.j2k side
  side=$(tile_side "$ecw")
  "$bin/ncs_bench" extract "$ecw" 0 "$j2k"
  local tile=("$ecw" "$count" "$side" "$j2k")
  tile_decode_row "one tile, full resolution" "" "${tile[@]}" "$side" "<= 1.1x"
  tile_decode_row "one tile, full resolution, 1 core" 0 "${tile[@]}" "$side" "-"
  tile_decode_row "one tile at 1/16 (opj_decompress -r 4)" "" "${tile[@]}" $((side / 16)) "<= 1.2x" -r 4
  rm -f "$j2k" "$work/out.ppm"
}

# Our view of the tile at out x out pixels, and opj_decompress of its codestream with
# opj_args, both on the CPU list (every core when empty).
tile_decode_row() {  # title cpu_list ecw count side j2k out target opj_args...
  local title=$1 set=$2 ecw=$3 count=$4 side=$5 j2k=$6 out=$7 target=$8 pin=() n=$threads m
  shift 8
  if [ -n "$set" ]; then pin=(taskset -c "$set"); n=$(taskset -c "$set" nproc); fi
  m=$(measure "$count" "${pin[@]}" "$bin/ncs_bench" view "$ecw" 0 0 $((side - 1)) $((side - 1)) "$out" "$out")
  read -r _ peak self <<<"$m"
  m=$(measure "$count" "${pin[@]}" opj_decompress -i "$j2k" -o "$work/out.ppm" -threads "$n" "$@")
  read -r _ opj_peak opj_self <<<"$m"
  row "$title" "$self" "$opj_self" "$peak" "$opj_peak" "$target"
}

# Achieved ratios of our compressor on photos, against the targets, and the PSNR
# of the whole decoded photo at each (lossless: the ratio alone).
rates() {
  echo >>"$results"
  echo "Each cell: achieved ratio / PSNR in dB." >>"$results"
  echo >>"$results"
  echo "| photo | lossless | 5 | 10 | 20 | 50 |" >>"$results"
  echo "|---|---|---|---|---|---|" >>"$results"
  local jpeg
  for jpeg in "$photo" /usr/share/backgrounds/mate/nature/{Blinds,Dune,Storm,Wood,Aqua}.jpg; do
    "$bin/ncs_bench" image "$jpeg" "$work/rate.ppm"
    local raw line cell; raw=$(( $(stat -c %s "$work/rate.ppm") )); line="| $(basename "$jpeg")"
    for r in 1 5 10 20 50; do
      rm -f "$work/rate.ecw"
      "$bin/ncs_bench" encode "$work/rate.ppm" "$work/rate.ecw" "$r" >/dev/null
      cell=$(ratio "$raw" "$(stat -c %s "$work/rate.ecw")")
      if [ "$r" != 1 ]; then
        cell="$cell / $("$bin/ncs_bench" quality "$work/rate.ppm" "$work/rate.ecw" | sed -n 's/^psnr: \([0-9.]*\) dB/\1/p')"
      fi
      line="$line | $cell"
    done
    echo "$line |" >>"$results"
  done
  rm -f "$work/rate.ppm" "$work/rate.ecw"
}

# The CPU lists of the scaling runs: 1, 2, 4 and 8 cores, then every core the run may use.
core_sets() {
  local n
  for n in 1 2 4 8; do
    if ((n < threads)); then echo "0$( ((n > 1)) && echo "-$((n - 1))")"; fi
  done
  echo all
}

cores_of() { if [ "$1" = all ]; then echo "$threads"; else taskset -c "$1" nproc; fi; }

declare -A walls selfs

# One run of COMMAND under the CPU list; its wall and self-reported times join those of KEY.
sample() {  # key cpu_list command...
  local key=$1 set=$2 m wall self pin=(); shift 2
  # "all": on the cores the run itself may use.
  [ "$set" = all ] || pin=(taskset -c "$set")
  m=$(measure 1 "${pin[@]}" "$@")
  read -r wall _ self <<<"$m"
  walls[$key]+=" $wall"; selfs[$key]+=" ${self:-0}"
}

# Median over the runs of KEY, in ms: wall (of the whole process) or self (as reported).
wall_ms() { ms "$(median ${walls[$1]})"; }
self_ms() { median ${selfs[$1]}; }
speedup() { awk -v one="$1" -v t="$2" 'BEGIN {printf "%.2f", one / t}'; }
mpx_per_s() { awk -v px="$1" -v t="$2" 'BEGIN {printf "%.1f", px / 1e3 / t}'; }

scaling_intro() {
  echo "The same work on 1, 2, 4 and 8 cores and on all $threads this run may use (taskset -c), the median"
  echo "of $repeats rounds; in each round every count runs ours and OpenJPEG's tools one after the other."
  echo "Each side is given as many threads as it has cores: ours follows its affinity mask (or not),"
  echo "opj_compress and opj_decompress get -threads N. OpenJPEG: opj_compress -r 20 -I -n 8 -t 1024,1024"
  echo "(one layer at ratio 20, the 9/7 wavelet, the tiles and levels our codec chose for the photo"
  echo "when this was written), and opj_decompress reads what it wrote. Save times are of the whole"
  echo "process, reading the PPM included; decode times are the decoding's own, as each program reports"
  echo "it (opj_decompress: header and decode, not writing its PPM; ours: open to last line), in wall ms."
  echo "Speed-up is against the same side on one core; Mpixels/s is of the $(sed -n 2p "$work/photo.ppm" | tr ' ' x) photo."
  echo
  echo "![speed-up against cores](scaling.png)"
  echo
}

# Saves and full decodes of the photo on each CPU list, ours and OpenJPEG's tools one
# after the other in every round, so that both meet the same load.
scaling() {
  local ppm=$work/photo.ppm ecw=$work/scaling.ecw j2k=$work/scaling.j2k
  local width height set n r
  read -r width height <<<"$(sed -n 2p "$ppm")"
  local pixels=$((width * height)) sets; sets=$(core_sets)
  echo "Load before: $(uptime | sed 's/^ *//')." >>"$results"
  for ((r = 0; r < repeats; r++)); do
    for set in $sets; do
      n=$(cores_of "$set")
      sample "save/ours/$set" "$set" "$bin/ncs_bench" encode "$ppm" "$ecw" 20
      sample "save/opj/$set" "$set" opj_compress -i "$ppm" -o "$work/scaling-new.j2k" -r 20 -I -n 8 -t 1024,1024 -threads "$n"
      mv -f "$work/scaling-new.j2k" "$j2k"
      sample "decode/ours/$set" "$set" "$bin/ncs_bench" decode "$ecw" 1
      sample "decode/opj/$set" "$set" opj_decompress -i "$j2k" -o "$work/out.ppm" -threads "$n"
    done
    ((threads <= 8)) || side_by_side "$ppm"
  done
  rm -f "$ecw" "$j2k" "$work/out.ppm"
  echo "Load after: $(uptime | sed 's/^ *//')." >>"$results"
  scaling_table save "Save, ratio 20 (whole process)" wall "$pixels" "$sets" 6 0.50
  side_by_side_line
  scaling_table decode "Full decode (the decoding's own time)" self "$pixels" "$sets" 5 ""
  scaling_data "$sets" >"$work/scaling.dat"
  gnuplot -e "data='$work/scaling.dat'; out='$picture'" bench/scaling.gp
}

# Eight one-core saves at once, one on each of cores 0 to 7, each its own process: what
# the machine gives eight saves that share nothing but its caches and memory.
side_by_side() {  # ppm
  local i start end pids=()
  start=$(date +%s.%N)
  for i in 0 1 2 3 4 5 6 7; do
    taskset -c "$i" "$bin/ncs_bench" encode "$1" "$work/side-$i.ecw" 20 >/dev/null & pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || { echo "failed: side-by-side saves" >&2; exit 1; }; done
  end=$(date +%s.%N)
  rm -f "$work"/side-*.ecw
  walls[save/side-by-side]+=" $(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')"
}

side_by_side_line() {
  [ -n "${walls[save/side-by-side]:-}" ] || return 0
  local one all; one=$(wall_ms save/ours/0); all=$(wall_ms save/side-by-side)
  {
    echo
    echo "Eight one-core saves of the photo at once, one process on each of cores 0 to 7: $all ms for"
    echo "the eight, a throughput of $(speedup $((8 * one)) "$all")x one save on one core. That is what this machine"
    echo "gives eight saves that share nothing but its caches and memory: the most one save on 8 cores could reach."
  } >>"$results"
}

scaling_table() {  # op title wall|self pixels sets speedup_target_on_8 ratio_target
  local op=$1 title=$2 kind=$3 pixels=$4 sets=$5 target8=$6 target_ratio=$7
  local one_ours one_opj set ours opj target
  one_ours=$("${kind}_ms" "$op/ours/0"); one_opj=$("${kind}_ms" "$op/opj/0")
  {
    echo
    echo "### $title"
    echo
    echo "| cores | taskset -c | ours ms | ours speed-up | ours Mpixels/s | OpenJPEG ms | OpenJPEG speed-up | OpenJPEG Mpixels/s | ours / OpenJPEG | target |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
  } >>"$results"
  for set in $sets; do
    ours=$("${kind}_ms" "$op/ours/$set"); opj=$("${kind}_ms" "$op/opj/$set")
    target=${target_ratio:+ours / OpenJPEG <= ${target_ratio}x}
    if [ "$set" = 0-7 ]; then target="speed-up >= ${target8}x${target:+, $target}"; fi
    echo "| $(cores_of "$set") | $( [ "$set" = all ] && echo "(none)" || echo "$set") | $ours | $(speedup "$one_ours" "$ours")x | $(mpx_per_s "$pixels" "$ours") | $opj | $(speedup "$one_opj" "$opj")x | $(mpx_per_s "$pixels" "$opj") | $(ratio "$ours" "$opj")x | ${target:--} |" >>"$results"
  done
  if [ "$kind" = self ]; then
    local line="Whole-process wall ms, ours / OpenJPEG (which also writes the PPM):"
    for set in $sets; do line="$line $(cores_of "$set") $( [ "$set" = 0 ] && echo core || echo cores) $(wall_ms "$op/ours/$set") / $(wall_ms "$op/opj/$set");"; done
    echo >>"$results"; echo "${line%;}." >>"$results"
  fi
}

# Cores, then the speed-ups of our save, opj_compress, our decode and opj_decompress.
scaling_data() {  # sets
  local set
  echo "# cores ours_save opj_compress ours_decode opj_decompress"
  for set in $1; do
    echo "$(cores_of "$set") $(speedup "$(wall_ms save/ours/0)" "$(wall_ms "save/ours/$set")")" \
      "$(speedup "$(wall_ms save/opj/0)" "$(wall_ms "save/opj/$set")")" \
      "$(speedup "$(self_ms decode/ours/0)" "$(self_ms "decode/ours/$set")")" \
      "$(speedup "$(self_ms decode/opj/0)" "$(self_ms "decode/opj/$set")")"
  done
}

# The same measure on the large image, ours alone and on 1 and 8 cores: with 256 tiles
# against the photo's 24, the first row's lines and the last tiles weigh far less.
big_scaling() {
  local ecw=$work/big-scaling.ecw
  ((threads > 8)) || return 0
  {
    echo
    echo "### The 16384 x 16384 image on 1 and 8 cores"
    echo
    echo "Ours alone, $big_repeats run(s) each: the save's whole process, the decode's own time."
    echo
    echo "| operation | 1 core ms | 8 cores ms | speed-up |"
    echo "|---|---|---|---|"
  } >>"$results"
  big_scaling_row "save, ratio 20" wall encode "$work/big.ppm" "$ecw" 20
  big_scaling_row "full decode" self decode "$ecw" 1
  rm -f "$ecw"
}

big_scaling_row() {  # title wall|self ncs_bench_args...
  local title=$1 kind=$2 set m wall self ms_on=(); shift 2
  for set in 0 0-7; do
    m=$(measure "$big_repeats" taskset -c "$set" "$bin/ncs_bench" "$@"); read -r wall _ self <<<"$m"
    if [ "$kind" = wall ]; then ms_on+=("$(ms "$wall")"); else ms_on+=("$self"); fi
  done
  echo "| $title | ${ms_on[0]} | ${ms_on[1]} | $(speedup "${ms_on[0]}" "${ms_on[1]}")x |" >>"$results"
}

# The image made through the compressor calls, each measurement a process of its own
# so that each peak is its own.
huge_image() {
  local w=$huge_width h=$huge_height ecw=$work/huge.ecw
  local pixels=$((w * h)) reduced_height win_w win_h
  reduced_height=$(( (h * 1000 + w / 2) / w )); ((reduced_height > 0)) || reduced_height=1
  win_w=$((w < 4096 ? w : 4096)); win_h=$((h < 4096 ? h : 4096))
  {
    echo "Made line by line in the read callback from the photo at half size (a PPM of 13 MB, held"
    echo "by the saving process and counted in its peak), mirrored out to $w x $h"
    echo "($(awk -v p="$pixels" 'BEGIN {printf "%.0f", p / 1e6}') Mpixels) under a slow gradient of +-24 levels; ratio 20, one run each, $threads threads."
    echo
    echo "| measurement | time s | Mpixels/s | peak MB | target | met |"
    echo "|---|---|---|---|---|---|"
  } >>"$results"
  rm -f "$ecw"
  [ -s "$work/half.ppm" ] || "$bin/ncs_bench" half "$photo" "$work/half.ppm"
  huge_row "save, ratio 20" "$pixels" 512 "$bin/ncs_bench" synth "$work/half.ppm" "$ecw" "$w" "$h" 20
  if [ ! -s "$ecw" ]; then
    local what
    for what in "view 1000 pixels wide, whole image" "full-resolution ${win_w} x ${win_h} window" \
      "512-row stripes at 1/16, whole image"; do
      echo "| $what | not measured: no file | - | - | - | - |" >>"$results"
    done
    return
  fi
  local size; size=$(sed -n 's/^size: \(.*\)/\1/p' "$work/out.txt")
  huge_row "view 1000 pixels wide, whole image (1000 x $reduced_height)" "" 256 \
    "$bin/ncs_bench" view "$ecw" 0 0 $((w - 1)) $((h - 1)) $((w < 1000 ? w : 1000)) "$reduced_height"
  local left=$(((w - win_w) / 2)) top=$(((h - win_h) / 2))
  huge_row "full-resolution ${win_w} x ${win_h} window at the centre" $((win_w * win_h)) "" \
    "$bin/ncs_bench" view "$ecw" "$left" "$top" $((left + win_w - 1)) $((top + win_h - 1)) "$win_w" "$win_h"
  huge_row "512-row stripes at 1/16, whole image, a view each" "" 256 "$bin/ncs_bench" stripes "$ecw" 16 512
  rm -f "$ecw"
  { echo; echo "The file: $size."; } >>"$results"
}

huge_row() {  # title pixels_or_empty peak_target_mb_or_empty command...
  local title=$1 pixels=$2 target=$3 m wall peak refusal target_text=-; shift 3
  [ -z "$target" ] || target_text="< $target MB"
  m=$(measure 1 "$@"); read -r wall peak _ <<<"$m"
  refusal=$(grep -m1 '^refused:' "$work/out.txt" || true)
  if [ -n "$refusal" ]; then
    echo "| $title | $refusal | - | $(mb "$peak") | $target_text | - |" >>"$results"
    return
  fi
  local met=""
  [ -z "$target" ] || met=$(awk -v k="$peak" -v t="$target" 'BEGIN {print (k / 1024 < t) ? "yes" : "no"}')
  echo "| $title | $wall | $([ -n "$pixels" ] && mpx_per_s "$pixels" "$(ms "$wall")" || echo -) | $(mb "$peak") | $target_text | ${met:--} |" >>"$results"
}

section() {  # title command args...
  local title=$1; shift
  { echo; echo "## $title"; echo; "$@"; } >>"$results"
}

[ -s "$work/photo.ppm" ] || "$bin/ncs_bench" image "$photo" "$work/photo.ppm"
[ -s "$work/big.ppm" ] || "$bin/ncs_bench" image "$photo" "$work/big.ppm" 16384 16384

# The decodes of one tile alone, of files made as the whole run makes them.
if [ "$part" = tile-decode ]; then
  echo "Measured at $measured; load at the start: $(uptime | sed 's/^ *//')."
  for slug in photo big; do
    count=$repeats; [ "$slug" = photo ] || count=$big_repeats
    "$bin/ncs_bench" encode "$work/$slug.ppm" "$work/$slug.ecw" 20 >/dev/null
    echo; echo "### $slug"; echo
    compare_header
    tile_decode "$work/$slug.ecw" "$count"
    rm -f "$work/$slug.ecw"
  done
  echo; echo "Load at the end: $(uptime | sed 's/^ *//')."
  exit 0
fi

{
  echo "# Benchmarks"
  echo
  echo "Written by bench/run.sh on $(date -u +%Y-%m-%d), $threads threads on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),"
  echo "OpenJPEG $(opj_decompress -h 2>&1 | sed -n 's/.*library v\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' | head -1) tools beside the codec stand-in on the same library."
  echo
  echo "## Codec stand-in against opj_compress and opj_decompress"
  echo
  echo "Both sides use every core, the irreversible 9/7 wavelet with one quality layer at ratio 20,"
  echo "the same tiles and levels and 64 x 64 code blocks. Ours codes each row of tiles at the one"
  echo "quantiser step its probe and the rows before it give for the file's size, and keeps every plane;"
  echo "opj_compress with its own, finest steps, and drops the planes the rate does not keep."
  echo "Encode times are of the whole process (reading the PPM included). The decodes are of the very"
  echo "same codestream: our file's first tile, taken out through the container's index and decoded by"
  echo "opj_decompress, against our reader's view of that tile. Decode times are those the programs"
  echo "report for the decoding itself (opj_decompress: header and decode, not writing its output;"
  echo "ours: open to last line). Memory is each process's peak resident size. Medians of"
  echo "$repeats runs on the photo, $big_repeats on the large image, which mirrors the photo out to 16384 x 16384."
  echo
  echo "Measured at $measured; the codec's last change: $codec_commit."
  echo "Load at the start: $(uptime | sed 's/^ *//')."
} >"$results"

compare photo "Elephants, 5640 x 3172" "$work/photo.ppm" "$repeats"
compare big "16384 x 16384" "$work/big.ppm" "$big_repeats"
section "Thread scaling on the photo" scaling_intro
scaling
big_scaling
section "An image of $huge_width x $huge_height through the compressor calls" huge_image
section "Achieved compression ratios and quality of our compressor" rates

section "Filter against the codec calls" "$bin/filter_bench" "$photo" 7 64

{
  echo
  echo "Load at the end: $(uptime | sed 's/^ *//'). The whole run took $((SECONDS / 60)) min $((SECONDS % 60)) s."
} >>"$results"
echo "wrote $results and $picture"
