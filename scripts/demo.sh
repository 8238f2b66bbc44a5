#!/usr/bin/env bash
# The filter at work, start to end: installs what the build needs, builds the native
# tree and installs it into a prefix inside the tree (PREFIX/bin/ecwhost, the filter and
# the stand-ins in PREFIX/lib), then takes a photo through the filter with that installed
# ecwhost: JPEG to ECW at
# compression factor 20, the ECW file's description, and loads back whole, at a quarter
# of each side and in stripes of 64 rows, each into a PNG file.
#
#   scripts/demo.sh [OUTPUT_DIR]        default ./demo-out
#
# DEMO_PHOTO names another JPEG, PNG or PPM photo; ECW_DEMO_BUILD_DIR builds in a tree
# of one's own instead of the native preset's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-./demo-out}
photo=${DEMO_PHOTO:-/usr/share/backgrounds/mate/nature/LadyBird.jpg}

step() { printf '\n== %s\n' "$*"; }

install_dependencies() {
    step "dependencies"
    if [[ $(id -u) -eq 0 ]]; then
        bash "$root/scripts/install-deps.sh"
    else
        sudo bash "$root/scripts/install-deps.sh"
    fi
}

# Sets build to the tree that holds bin/ecwhost.
build_tree() {
    step "build"
    cd "$root"
    if [[ -n ${ECW_DEMO_BUILD_DIR:-} ]]; then
        build=$ECW_DEMO_BUILD_DIR
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        cmake --build "$build" -j"$(build_jobs)"
    else
        build=$root/build/native
        cmake --preset native
        cmake --build --preset native -j"$(build_jobs)"
    fi
    cd - >/dev/null
}

# The build's parallelism, as in scripts/test.sh.
build_jobs() { echo "${ECW_JOBS:-$(nproc)}"; }

bytes() { wc -c <"$1" | tr -d ' '; }

# The tool as a user has it: installed under a prefix, finding its filter by itself.
install_tree() {
    step "install into $build/demo-prefix"
    cmake --install "$build" --prefix "$build/demo-prefix" >/dev/null
    host=$build/demo-prefix/bin/ecwhost
    echo "$host"
}

install_dependencies
build_tree
install_tree
[[ -f $photo ]] || photo=$(ls /usr/share/backgrounds/mate/nature/*.jpg | head -n 1)
mkdir -p "$out"
started=$(date +%s.%N)

step "save $photo as ECW, factor 20"
"$host" save "$photo" "$out/photo.ecw" --factor 20 | tee "$out/save.txt"

step "describe"
"$host" info "$out/photo.ecw" | tee "$out/info.txt"
read -r width height < <(sed -n 's/^full size: \([0-9]*\) x \([0-9]*\) pixels$/\1 \2/p' "$out/info.txt")

step "load whole, at a quarter of each side, and in stripes of 64 rows"
"$host" load "$out/photo.ecw" "$out/whole.png"
"$host" load "$out/photo.ecw" "$out/quarter.png" --size 25%
"$host" load "$out/photo.ecw" "$out/stripes.png" --stripes 64

finished=$(date +%s.%N)
step "summary"
ratio=$(sed -n 's/.*ratio \([0-9.]*:1\).*/\1/p' "$out/save.txt")
printf '%-14s %s\n' "photo" "$photo ($(bytes "$photo") bytes, $width x $height)"
printf '%-14s %s\n' "ECW" "$out/photo.ecw ($(bytes "$out/photo.ecw") bytes, ratio $ratio)"
for name in whole quarter stripes; do
    printf '%-14s %s\n' "$name" "$out/$name.png ($(bytes "$out/$name.png") bytes)"
done
if cmp -s "$out/whole.png" "$out/stripes.png"; then same=yes; else same=no; fi
printf '%-14s %s\n' "stripes=whole" "$same"
printf '%-14s %s s\n' "time" "$(awk -v a="$started" -v b="$finished" 'BEGIN { printf "%.1f", b - a }')"
