#!/usr/bin/env bash
# Fuzzes the reader for a bounded number of executions: tests/fuzz/run.sh BUILD_DIR RUNS
# BUILD_DIR is a tree of the fuzz preset (clang, ASan and UBSan). The corpus grows
# in BUILD_DIR/fuzz-corpus, seeded with files from the compressor; a crash leaves
# its input in BUILD_DIR/fuzz-artifacts and makes the script fail.
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR RUNS}
runs=${2:?usage: run.sh BUILD_DIR RUNS}
bin=$build/bin
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$corpus" "$artifacts"

"$bin/ncs_fuzz_seeds" "$corpus"
"$bin/ncs_reader_fuzzer" "$corpus" \
  -runs="$runs" -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -artifact_prefix="$artifacts/" -print_final_stats=1
