#!/bin/bash
# Streamed saves and loads through ecwhost at several image sizes, beside vips, with
# the wall time and the peak resident memory of each run (GNU time), so that one sees
# ecwhost's memory stay flat as the image grows while a whole-image host's would not.
#
#   bench/stream.sh [WxH...]         images of W x H pixels (default 10000 wide, 1600, 10000,
#                                    40000 and 100000 high: from 16 Mpixels to 1 Gpixel)
#   bench/stream.sh --cores          an 8-core save and load through ecwhost beside the codec alone
#
# Photo-like content: Debian's mate-backgrounds elephants photo, mirrored out to the size
# (ncs_bench image). A save reads it from a pipe (the generator writing PPM), and from a
# PPM file on disk, which vips reads too. Factor 20 for ecwhost; vips' jp2ksave at Q 35
# without chroma subsampling, about 20:1 on this photo. Loads write TIFF to disk.
# Environment: BUILD_DIR (build/bench), WORK_DIR (a temporary folder, removed at the
# end), ECW_JOBS. Figures go to standard output; with gnuplot, bench/stream.png too.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build/bench}
jobs=${ECW_JOBS:-$(nproc)}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
factor=20
vips_q=35

[ -f "$photo" ] || { echo "needs $photo (apt-get install mate-backgrounds)" >&2; exit 1; }
work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/stream-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target ncs_bench ecwhost >/dev/null
ecwhost=$build/bin/ecwhost
ncs_bench=$build/bin/ncs_bench
have_vips=$(command -v vips >/dev/null && echo yes || echo no)

# Runs a command under GNU time; prints "seconds peak-MB".
measure() {
    if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
        cat "$work/err" >&2
        return 1
    fi
    awk '{ printf "%.2f %d\n", $1, $2 / 1024 }' "$work/time"
}

# The generator's PPM of W x H on standard output, for a save from a pipe.
generate() { "$ncs_bench" image "$photo" /dev/stdout "$1" "$2"; }

row() { printf '%-12s %6s  %-22s %8s s %7s MB\n' "$@"; }

sizes() {
    local data=$work/sizes.dat
    echo "# size megapixels ours-save-pipe-MB ours-save-file-MB vips-save-MB ours-load-MB vips-load-MB ours-view-MB" >"$data"
    printf '%-12s %6s  %-22s %10s %10s\n' size Mpx job wall peak
    for size in "$@"; do
        local width=${size%x*} height=${size#*x}
        local mpx=$((width * height / 1000000)) in=$work/in.ppm
        generate "$width" "$height" >"$in"
        read -r s1 m1 < <(measure sh -c "\"$ncs_bench\" image '$photo' /dev/stdout $width $height |
                                          \"$ecwhost\" save - '$work/pipe.ecw' -f $factor -q")
        # The pipe's figure above holds the generator as well; the file's is ecwhost's own.
        read -r s2 m2 < <(measure "$ecwhost" save "$in" "$work/file.ecw" -f $factor -q)
        read -r s4 m4 < <(measure "$ecwhost" load "$work/file.ecw" "$work/out.tif" -q)
        read -r s6 m6 < <(measure "$ecwhost" load "$work/file.ecw" "$work/view.ppm" -s 1000 -q)
        rm -f "$work/out.tif" "$work/view.ppm"
        row "$size" "$mpx" "ecwhost save, pipe" "$s1" "$m1"
        row "$size" "$mpx" "ecwhost save, file" "$s2" "$m2"
        row "$size" "$mpx" "ecwhost load to TIFF" "$s4" "$m4"
        row "$size" "$mpx" "ecwhost 1000-wide view" "$s6" "$m6"
        local m3=0 m5=0
        if [ "$have_vips" = yes ]; then
            read -r s3 m3 < <(measure vips copy "$in" "$work/out.jp2[Q=$vips_q,subsample-mode=off]")
            read -r s5 m5 < <(measure vips copy "$work/out.jp2" "$work/vips.tif")
            rm -f "$work/vips.tif"
            row "$size" "$mpx" "vips copy to .jp2" "$s3" "$m3"
            row "$size" "$mpx" "vips .jp2 to TIFF" "$s5" "$m5"
            local raw=$((width * height * 3))
            printf '%-12s %6s  ratios: ecwhost %.1f:1, vips %.1f:1\n' "$size" "$mpx" \
                "$(echo "$raw / $(stat -c %s "$work/file.ecw")" | bc -l)" \
                "$(echo "$raw / $(stat -c %s "$work/out.jp2")" | bc -l)"
            rm -f "$work/out.jp2"
        fi
        echo "$size $mpx $m1 $m2 $m3 $m4 $m5 $m6" >>"$data"
        rm -f "$in" "$work/pipe.ecw" "$work/file.ecw"
    done
    if command -v gnuplot >/dev/null; then
        gnuplot -e "data='$data'; out='$here/stream.png'; vips='$have_vips'" "$here/stream.gp"
        echo "plot: $here/stream.png"
    fi
}

# An 8-core save and load of one image through ecwhost, beside the codec alone on the
# same pixels (ncs_bench encode reads the PPM line by line into the compressor; decode
# reads the whole file back without writing it anywhere).
cores() {
    local width=10240 height=7680 in=$work/in.ppm
    "$ncs_bench" image "$photo" "$in" $width $height
    local cpus=0-7
    read -r s1 m1 < <(measure taskset -c $cpus "$ncs_bench" encode "$in" "$work/codec.ecw" $factor)
    read -r s2 m2 < <(measure taskset -c $cpus "$ecwhost" save "$in" "$work/host.ecw" -f $factor -q)
    read -r s3 m3 < <(measure taskset -c $cpus "$ncs_bench" decode "$work/host.ecw" 1)
    read -r s4 m4 < <(measure taskset -c $cpus "$ecwhost" load "$work/host.ecw" "$work/out.ppm" -q)
    printf '%-34s %8s s %7s MB\n' "codec alone, encode (8 cores)" "$s1" "$m1" "ecwhost save from PPM (8 cores)" "$s2" "$m2" \
        "codec alone, decode (8 cores)" "$s3" "$m3" "ecwhost load to PPM (8 cores)" "$s4" "$m4"
    printf 'save: %.2fx the codec alone; load: %.2fx\n' "$(echo "$s2 / $s1" | bc -l)" "$(echo "$s4 / $s3" | bc -l)"
}

if [ "${1:-}" = --cores ]; then
    cores
else
    [ $# -gt 0 ] || set -- 10000x1600 10000x10000 10000x40000 10000x100000
    sizes "$@"
fi
