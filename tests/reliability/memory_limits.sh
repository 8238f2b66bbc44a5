#!/usr/bin/env bash
# ecwhost saves and loads under address-space limits (prlimit --as) on a number of
# cores (taskset): every run must succeed or fail saying "out of memory" first, never
# crash or fail otherwise. Prints one line per run that did neither and a count per
# operation; exits 1 when there was such a run.
#   memory_limits.sh ECWHOST "LIMITS (MiB)" "CORES" [OPERATION...]
# Operations: save-factor-20 (classic code blocks, the default) save-fast-20
# (high-throughput ones, --coder ht) save-lossless load-whole load-lossless load-64x64
# load-stripes-16 load-wide-64x64 (the last makes a 16777216 x 128 file first, ~40 s);
# all but the last when none is named.
set -uo pipefail
host=$1 limits=$2 threads=$3
shift 3
wanted=("$@")
((${#wanted[@]})) || wanted=(save-factor-20 save-fast-20 save-lossless load-whole load-lossless load-64x64
                            load-stripes-16)
photo=/usr/share/backgrounds/mate/nature/Aqua.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

"$host" save -q -f 20 "$photo" "$work/lossy.ecw" && "$host" save -q -f 1 "$photo" "$work/lossless.ecw" ||
  { echo "memory_limits: the saves without a limit failed" >&2; exit 1; }
# NAME|ENVIRONMENT|ARGUMENTS
operations=(
  "save-factor-20|-|save -q -f 20 $photo $work/out.ecw"
  "save-fast-20|-|save -q --coder ht -f 20 $photo $work/out.ecw"
  "save-lossless|-|save -q -f 1 $photo $work/out.ecw"
  "load-whole|-|load -q $work/lossy.ecw $work/out.ppm"
  "load-lossless|-|load -q $work/lossless.ecw $work/out.ppm"
  "load-64x64|-|load -q --size 64x64 $work/lossy.ecw $work/out.ppm"
  "load-stripes-16|-|load -q --stripes 16 $work/lossy.ecw $work/out.ppm"
)
if [[ " ${wanted[*]} " == *" load-wide-64x64 "* ]]; then
  { printf 'P5\n16777216 128\n255\n'; head -c $((16777216 * 128)) /dev/zero; } |
    "$host" save -q - "$work/wide.ecw" || { echo "memory_limits: no wide file" >&2; exit 1; }
  operations+=("load-wide-64x64|-|load -q --size 64x64 $work/wide.ecw $work/out.ppm")
fi

bad=0
for operation in "${operations[@]}"; do
  name=${operation%%|*}
  [[ " ${wanted[*]} " == *" $name "* ]] || continue
  rest=${operation#*|}
  environment=${rest%%|*}
  [[ $environment == - ]] && environment=
  read -r -a arguments <<< "${rest#*|}"
  ok=0 oom=0 other=0
  for mib in $limits; do
    for n in $threads; do
      ((n > cores)) && n=$cores
      start=$(date +%s.%N)
      env $environment taskset -c "0-$((n - 1))" prlimit --as=$((mib << 20)) "$host" "${arguments[@]}" \
        >/dev/null 2>"$work/err"
      rc=$?
      seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')
      if ((rc == 0)); then
        ok=$((ok + 1))
      elif ((rc < 128)) && head -n 1 "$work/err" | grep -q ': out of memory'; then
        oom=$((oom + 1))
      else
        other=$((other + 1))
        echo "$name at $mib MiB on $n cores: exit $rc after $seconds s: $(head -n 1 "$work/err")"
      fi
    done
  done
  printf '%-18s %3d succeeded, %3d out of memory, %3d otherwise\n' "$name" "$ok" "$oom" "$other"
  ((other > 0)) && bad=1
done
exit $bad
