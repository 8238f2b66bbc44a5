#!/usr/bin/env bash
# The mutation run: plants one fault at a time in the filter and in the codec's
# container and codestream checks, and reports which faults no test catches.
# Takes long; not part of scripts/test.sh. ECW_JOBS (at most 8) sets how many
# mutants are built and tested at once; arguments go to scripts/mutate.py
# (--file FILE, --line N, --kinds KINDS, --test-jobs N, --list).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/mutate.py "$@"
