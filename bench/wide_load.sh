#!/bin/bash
# Whole loads of wide, low files beside an ordinary photo, two builds side by side:
# the filter's load into a kernel bitmap that holds the whole output (filter_bench
# load), ecwhost's load streamed to a pipe, and the reader alone (ncs_bench decode),
# each on 1 and 4 cores, with its wall time and peak resident memory (GNU time) and
# the output's bytes, so that the peak can be read against the output.
#
#   bench/wide_load.sh [OTHER_BUILD]   OTHER_BUILD: a bench tree of another commit
#                                      (e.g. one built from `git archive main`), whose
#                                      bin/ holds the same programs; default: none
#
# Files: 1048576 x 128 and 524288 x 128 (tiles of 64, two rows of them), made by
# ncs_bench synth from Debian's elephants photo at factor 20, and the photo itself
# (5640 x 3172) at factor 20. Environment: BUILD_DIR (build/bench), WORK_DIR (a
# temporary folder, removed at the end), CORES ("3 3-6": taskset lists), ECW_JOBS,
# TABLES ("whole stripes": which tables to print).
# Every run's output sum (filter_bench) is printed, so that equal pixels show.
#
# The second table: stripe loads of a 24576 x 1024 file (one row of tiles of 72 MiB,
# more than the cache's 64 MiB) against its whole load, lossy (factor 20) and lossless
# (factor 1): ecwhost load to standard output, whole and in stripes of 64 and 16 rows, on all
# cores, the best of REPEATS (3) runs each, with the ratio of each to the whole load.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build/bench}
other=${1:-}
jobs=${ECW_JOBS:-$(nproc)}
cores=${CORES:-"3 3-6"}
tables=${TABLES:-"whole stripes"}
repeats=${REPEATS:-3}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg

[ -f "$photo" ] || { echo "needs $photo (apt-get install mate-backgrounds)" >&2; exit 1; }
work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/wide-load.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target ncs_bench filter_bench ecwhost >/dev/null
bin=$build/bin

"$bin/ncs_bench" image "$photo" "$work/photo.ppm" >/dev/null
"$bin/ncs_bench" encode "$work/photo.ppm" "$work/photo.ecw" 20 >/dev/null

# Prints "seconds peak-MB" of one run under GNU time, and the run's checksum line.
measure() {
    if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err"; then
        cat "$work/err" >&2
        return 1
    fi
    read -r seconds kb <"$work/time"
    echo "$seconds s, $((kb / 1024)) MiB $(sed -n 's/.*checksum \([0-9]*\).*/(sum \1)/p' "$work/out")"
}

# The best wall time of $repeats runs of a command, and the peak of that run.
best() {
    local best="" line
    for _ in $(seq "$repeats"); do
        line=$(measure "$@") || return 1
        if [ -z "$best" ] || awk -v a="${line%% s,*}" -v b="${best%% s,*}" 'BEGIN { exit !(a < b) }'; then
            best=$line
        fi
    done
    echo "${best% }"
}

whole_table() {
    for width in 1048576 524288; do
        "$bin/ncs_bench" synth "$work/photo.ppm" "$work/wide$width.ecw" "$width" 128 20 >/dev/null
    done
    echo "| file | output MiB | path | cores | build | wall, peak |"
    echo "|---|---|---|---|---|---|"
    for file in wide1048576 wide524288 photo; do
        ecw=$work/$file.ecw
        output=$("$bin/filter_bench" load "$ecw" | sed -n 's/.*output \([0-9]*\) bytes.*/\1/p')
        for list in $cores; do
            for tree in "$bin" ${other:+"$other/bin"}; do
                name=$([ "$tree" = "$bin" ] && echo this || echo other)
                row="| $file | $((output / 1048576)) |"
                echo "$row filter into a bitmap | $list | $name | $(measure taskset -c "$list" "$tree/filter_bench" load "$ecw") |"
                echo "$row ecwhost load to a pipe | $list | $name | $(measure taskset -c "$list" "$tree/ecwhost" load "$ecw" - -q) |"
                echo "$row reader alone | $list | $name | $(measure taskset -c "$list" "$tree/ncs_bench" decode "$ecw" 1) |"
            done
        done
    done
}

stripes_table() {
    for factor in 20 1; do
        "$bin/ncs_bench" synth "$work/photo.ppm" "$work/wide24576f$factor.ecw" 24576 1024 "$factor" >/dev/null
    done
    echo
    echo "| 24576 x 1024 | build | whole | 64-row stripes | 16-row stripes |"
    echo "|---|---|---|---|---|"
    for factor in 20 1; do
        ecw=$work/wide24576f$factor.ecw
        kind=$([ "$factor" = 1 ] && echo lossless || echo "factor $factor")
        for tree in "$bin" ${other:+"$other/bin"}; do
            name=$([ "$tree" = "$bin" ] && echo this || echo other)
            whole=$(best "$tree/ecwhost" load "$ecw" - -q)
            row="| $kind | $name | $whole |"
            for rows in 64 16; do
                stripes=$(best "$tree/ecwhost" load "$ecw" - -q --stripes "$rows")
                ratio=$(awk -v a="${stripes%% s,*}" -v b="${whole%% s,*}" 'BEGIN { printf "%.2f", a / b }')
                row="$row $stripes, ${ratio}x |"
            done
            echo "$row"
        done
    done
}

for table in $tables; do
    "${table}_table"
done
