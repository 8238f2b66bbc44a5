#!/usr/bin/env bash
# A small view of a file of many tiles, side by side for two trees, under Wine and
# natively, on 1, 2, 4 and 8 cores:  bench/wine_view.sh [BEFORE_REF]
# Builds the commit BEFORE_REF (default main) from `git archive` into
# build/wine-view/before (Windows and native trees), uses this worktree's
# build/windows and build/native as "after" (build them first), makes a
# WIDTH x 128 file (WIDTH default 1048576, 64 x 64 tiles, factor 20) once, and times
# `ecwhost load F OUT -q -s 64x64!` ROUNDS times (default 2) with `taskset -c` for
# each tree in turn. The table (seconds of wall time, each round) goes to standard
# output; both trees' pixels are compared for every case. CPUS lists the cores to
# take from (default 3-10: the first one, two, four or eight of them).
# ECW_MINGW_DEPS as for the Windows tree; ECW_JOBS (default 6) build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
ref=${1:-main}
rounds=${ROUNDS:-2}
width=${WIDTH:-1048576}
jobs=${ECW_JOBS:-6}
read -r -a cpus <<<"$(echo "${CPUS:-3-10}" | awk -F- '{for (i = $1; i <= $2; i++) printf "%d ", i}')"
work=$root/build/wine-view
before=$work/before
after=$root
targets=(ecwhost ecw NCSEcwx NCSEcwCx hostkernel)
export ECW_MINGW_DEPS=${ECW_MINGW_DEPS:-/work/deps/mingw-w64}

for tree in "$after/build/windows" "$after/build/native"; do
  [[ -x $tree/bin/ecwhost || -f $tree/bin/ecwhost.exe ]] || { echo "build $tree first" >&2; exit 2; }
done

# The reference tree, rebuilt when BEFORE_REF names another commit than last time.
commit=$(git rev-parse "$ref")
if [[ $(cat "$before/.commit" 2>/dev/null) != "$commit" ]]; then
  rm -rf "$before" && mkdir -p "$before"
  git archive "$commit" | tar -x -C "$before"
  echo "$commit" >"$before/.commit"
fi
for preset in windows native; do
  (cd "$before" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j"$jobs" --target "${targets[@]}" >/dev/null)
done

# Wine: one prefix and one persistent server for the whole run, stopped at the end.
export WINEPREFIX=$work/prefix TMPDIR=$work/tmp WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY
mkdir -p "$TMPDIR"
wine_server() { sh "$root/cmake/wine-server.sh" "$1"; }
trap 'wine_server stop' EXIT
wine_server prefix
wine_server start

# The file: smooth bands with a little texture, through this tree's native tool.
ecw=$work/view-$width.ecw
if [[ ! -f $ecw ]]; then
  python3 - "$width" <<'EOF' | "$after/build/native/bin/ecwhost" save - "$ecw" -f 20 -q
import math, sys
width, height, period = int(sys.argv[1]), 128, 4096
base = bytearray()
for x in range(width + period):
    t = x / 97.0
    base += bytes(((int(128 + 100 * math.sin(t)) + x * 7 % 23) & 255,
                   (int(128 + 90 * math.cos(t / 3)) + x % 17) & 255,
                   (x // 64 * 29) & 255))
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (width, height))
for y in range(height):
    start = 3 * (y * 37 % period)
    out.write(base[start:start + 3 * width])
EOF
fi

# Wall seconds of one view on the first n cores of CPUS; its pixels go to out.
view() {  # tree kind n out
  local tree=$1 kind=$2 n=$3 out=$4 list
  list=$(IFS=,; echo "${cpus[*]:0:$n}")
  local run=("$tree/build/native/bin/ecwhost")
  [[ $kind == wine ]] && run=(/usr/lib/wine/wine64 "$tree/build/windows/bin/ecwhost.exe")
  /usr/bin/time -f %e -o "$work/time.txt" taskset -c "$list" "${run[@]}" load "$ecw" "$out" -q -s '64x64!' >/dev/null
  cat "$work/time.txt"
}

echo "| build | cores | before (s) | after (s) | before / after |"
echo "|---|---|---|---|---|"
for kind in wine native; do
  counts=(1 2 4 8)
  [[ $kind == native ]] && counts=(1 4)
  for n in "${counts[@]}"; do
    b=() a=()
    for ((r = 0; r < rounds; r++)); do
      b+=("$(view "$before" "$kind" "$n" "$work/before.ppm")")
      a+=("$(view "$after" "$kind" "$n" "$work/after.ppm")")
      cmp -s "$work/before.ppm" "$work/after.ppm" || { echo "pixels differ: $kind, $n cores" >&2; exit 1; }
    done
    best() { printf '%s\n' "$@" | sort -g | head -1; }
    echo "| $kind | $n | ${b[*]} | ${a[*]} | $(awk -v x="$(best "${b[@]}")" -v y="$(best "${a[@]}")" 'BEGIN {printf "%.2f", x / y}') |"
  done
done
echo
echo "before: $(git log -1 --format='%h %s' "$commit"); after: $(git describe --always --dirty); $(wc -c <"$ecw") bytes, load average $(cut -d' ' -f1-3 /proc/loadavg)"
