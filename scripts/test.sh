#!/usr/bin/env bash
# Sets up and runs every test: the native tree, the same tree under
# AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzzing run of the
# reader, and the Windows DLLs under Wine. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

run_tree() {
  local preset=$1
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
}

run_tree native
run_tree asan

if [ -x tests/fuzz/run.sh ]; then
  echo "== fuzz: the reader on untrusted files"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$jobs"
  tests/fuzz/run.sh build/fuzz "${FUZZ_SECONDS:-60}"
fi

if [ -x scripts/test-windows.sh ]; then
  echo "== windows: the DLLs under Wine"
  scripts/test-windows.sh
fi
