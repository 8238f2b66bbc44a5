#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest: wine-run.sh PROGRAM [ARGUMENTS...],
# with WINELOADER and the prefix's variables in the environment.
#
# Now and then, on a loaded machine, Wine gives up on a program before it has run:
# the loader ends within milliseconds, with a non-zero status, having printed
# nothing at all. Such a start says nothing about the program, so it is tried
# again, at most twice, and said on stderr with Wine's status. A run that printed
# anything, or that lasted longer than a start can, stands as it is. Output is
# passed on as it comes, so a run that ctest ends for its time still shows it.
set -u

loader=${WINELOADER:?WINELOADER names the wine loader}
longest_start_ms=2000
tries=3

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

for ((try = 1; ; ++try)); do
  : >"$out"
  : >"$err"
  exec {to_out}> >(tee "$out") ; out_copier=$!
  exec {to_err}> >(tee "$err" >&2) ; err_copier=$!
  started=$(now_ms)
  "$loader" "$@" >&"$to_out" 2>&"$to_err"
  status=$?
  lasted=$(( $(now_ms) - started ))
  exec {to_out}>&- {to_err}>&-
  wait "$out_copier" "$err_copier"

  if (( status == 0 || try == tries || lasted >= longest_start_ms )) || [[ -s $out || -s $err ]]; then
    exit "$status"
  fi
  echo "wine-run.sh: wine ended $1 with status $status after $lasted ms, before it printed" \
       "anything; starting it again (try $((try + 1)) of $tries)" >&2
done
