# Helpers the benchmark scripts share; sourced after they cd to the project root.

# The tree measured, taken before the script writes its tables into it.
measured=$(git describe --always --dirty)

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# How far FILE's size is off RAW / FACTOR, as a signed percentage: off FILE RAW FACTOR.
off() { awk -v b="$(stat -c %s "$1")" -v r="$2" -v f="$3" 'BEGIN {printf "%+.2f%%", (b * f / r - 1) * 100}'; }

# The peers' tools, for the scripts that set our saves beside them.
# Median wall milliseconds of a command on core $CORE: wall_ms REPEATS COMMAND...
# With FORMAT='%U %S', the median of its processor time instead (user and system):
# on a loaded machine a process pinned to one core waits for the others on it, but
# its own processor time stays what its work takes.
wall_ms() {
  local repeats=$1 runs=() t
  shift
  t=$(mktemp)
  for ((i = 0; i < repeats; i++)); do
    /usr/bin/time -f "${FORMAT:-%e}" -o "$t" taskset -c "${CORE:-2}" "$@" >/dev/null 2>&1
    runs+=("$(awk '{printf "%d", ($1 + $2) * 1000}' "$t")")
  done
  rm -f "$t"
  median "${runs[@]}"
}
# The PPM's raw bytes over BYTES: ratio_of PPM BYTES.
ratio_of() { awk -v b="$2" -v s="$(sed -n 2p "$1")" 'BEGIN {split(s, d, " "); print d[1] * d[2] * 3 / b}'; }
# The PSNR from the output of ncs_bench quality or psnr.
psnr_field() { sed -n 's/^psnr: *\([0-9.]*\) dB/\1/p'; }
# A PPM as OpenJPEG writes it, without the comment line it puts after the magic number.
uncomment() { { printf 'P6\n'; tail -c +"$(($(head -2 "$1" | wc -c) + 1))" "$1"; } >"$2"; }
# PSNR of a codestream decoded by each tool: opj_psnr|ojph_psnr NCS_BENCH PPM J2K WORK.
opj_psnr() {
  opj_decompress -i "$3" -o "$4/opj-commented.ppm" >/dev/null 2>&1
  uncomment "$4/opj-commented.ppm" "$4/opj-decoded.ppm"
  "$1" psnr "$2" "$4/opj-decoded.ppm" | psnr_field
}
ojph_psnr() {
  ojph_expand -i "$3" -o "$4/ojph-decoded.ppm" >/dev/null 2>&1
  "$1" psnr "$2" "$4/ojph-decoded.ppm" | psnr_field
}

# ojph_compress at one quantisation step chosen to give TARGET bytes (within 0.3%),
# with our levels, 64 x 64 blocks and colour transform; prints the step:
#   ojph_at PPM TARGET LEVELS OUT.j2k [more ojph_compress options]
ojph_args() { echo -num_decomps "$1" -block_size '{64,64}' -prog_order LRCP -colour_trans true; }
ojph_at() {
  local ppm=$1 target=$2 levels=$3 out=$4 step=0.01 got
  shift 4
  for ((i = 0; i < 12; i++)); do
    # shellcheck disable=SC2046
    ojph_compress -i "$ppm" -o "$out" -qstep "$step" $(ojph_args "$levels") "$@" >/dev/null 2>&1
    got=$(stat -c %s "$out")
    awk -v g="$got" -v t="$target" 'BEGIN {d = g / t - 1; exit !(d < 0.003 && d > -0.003)}' && break
    # Bytes go about as the step to the power -1.2 on photos.
    step=$(awk -v s="$step" -v g="$got" -v t="$target" 'BEGIN {printf "%.7f", s * (g / t) ^ (1 / 1.2)}')
  done
  echo "$step"
}
