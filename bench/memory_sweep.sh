#!/usr/bin/env bash
# The whole sweep of tests/reliability/memory_limits.sh: ecwhost's saves and loads of
# a photo, and a 64 x 64 view of a 16777216 x 128 file, under address-space limits
# of 64 MiB to 1 GiB on 1 to 15 cores; each run succeeds or fails saying "out of
# memory" first. Takes some minutes, most of them in the wide file's views.
#   bash bench/memory_sweep.sh [BUILD_DIR] (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
exec bash tests/reliability/memory_limits.sh "$PWD/$build/bin/ecwhost" \
  "${MEMORY_SWEEP_LIMITS:-64 96 128 192 256 384 512 768 1024}" \
  "${MEMORY_SWEEP_CORES:-1 2 4 8 15}" \
  save-factor-20 save-fast-20 save-lossless load-whole load-lossless load-64x64 \
  load-stripes-16 load-wide-64x64
