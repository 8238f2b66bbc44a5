#!/usr/bin/env bash
# Sets up and runs every test: the native tree, the same tree under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, a fuzzing run of the reader bounded in executions, and the
# Windows DLLs under Wine. Run as root on Debian 12. Every stage is bounded in
# operations, not in time, so a slow machine runs the same tests for longer.
# ECW_JOBS sets the parallelism of every build and test run (default: the cores
# this process may use). Every stage runs; a missing script fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=${ECW_JOBS:-$(nproc)}
export ECW_JOBS=$jobs

run_tree() {
  local preset=$1
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
}

run_tree native
run_tree asan
# The build preset holds only the threaded tests' programs: the tests that replace
# operator new cannot link beside ThreadSanitizer's own.
run_tree tsan

echo "== fuzz: the reader on untrusted files"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
bash tests/fuzz/run.sh build/fuzz "${FUZZ_RUNS:-30000}"

echo "== windows: the DLLs under Wine"
bash scripts/test-windows.sh
