#!/usr/bin/env bash
# Prints the folder of the OpenJPEG source that every tree builds: Debian's
# source package with our patch (third_party/openjpeg/failures.patch)
# applied, under ECW_DEPS_SOURCES (default build/deps/sources).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sources=${ECW_DEPS_SOURCES:-$root/build/deps/sources}
# shellcheck source=debian-source.sh
source "$root/scripts/debian-source.sh"

patched_source openjpeg2 "$root/third_party/openjpeg/failures.patch"
