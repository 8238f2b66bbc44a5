#!/usr/bin/env bash
# Prints the folder of the OpenJPEG source that every tree builds: Debian's
# source package with our patch (third_party/openjpeg/decoder-failures.patch)
# applied. Each version of the patch gets a folder of its own, made once, under
# ECW_DEPS_SOURCES (default build/deps/sources).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sources=${ECW_DEPS_SOURCES:-$root/build/deps/sources}
patch_file=$root/third_party/openjpeg/decoder-failures.patch
# shellcheck source=debian-source.sh
source "$root/scripts/debian-source.sh"

pristine=$(fetch_source openjpeg2)
digest=$(sha256sum "$patch_file" | cut -c1-16)
patched=$sources/openjpeg2-patched/$digest
if [[ ! -f $patched/CMakeLists.txt ]]; then
  rm -rf "$patched.new"
  mkdir -p "$(dirname "$patched")"
  cp -a "$pristine" "$patched.new"
  patch -d "$patched.new" -p1 -s --no-backup-if-mismatch < "$patch_file" >&2 ||
    { echo "openjpeg-source: $patch_file does not apply to $pristine" >&2; exit 1; }
  mv "$patched.new" "$patched"
fi
echo "$patched"
