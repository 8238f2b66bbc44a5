#!/usr/bin/env bash
# Builds the Windows tree (MinGW-w64, preset "windows", build/windows) and runs
# its tests under Wine. Leaves no wine process behind, also when a step fails.
# ECW_JOBS sets the parallelism of the build and of ctest (default: the cores this
# process may use).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${ECW_JOBS:-$(nproc)}
wine_dir=$root/build/windows/wine

wine_server() {
  WINEPREFIX=$wine_dir/prefix TMPDIR=$wine_dir/tmp sh "$root/cmake/wine-server.sh" "$1"
}
stop_wine() {
  if [[ -d $wine_dir/prefix ]]; then
    wine_server stop
  fi
}
trap stop_wine EXIT

cd "$root"
bash scripts/cross-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
# A new prefix takes seconds: made here, before ctest lists the programs under Wine.
wine_server prefix
ctest --preset windows -j"$jobs"
