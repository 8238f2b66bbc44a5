#!/usr/bin/env bash
# The runner of the Windows tests (cmake/wine-run.sh) against a stand-in loader:
# a start that Wine gave up on silently is tried again, and nothing else is.
# usage: check_wine_run.sh WINE_RUN_SH
set -u

runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The loader fails as MODE says for its first FAILS starts, then runs.
cat >"$work/loader" <<'EOF'
#!/bin/sh
n=$(cat "$COUNTER" 2>/dev/null || echo 0)
echo $((n + 1)) >"$COUNTER"
if [ "$n" -lt "$FAILS" ]; then
  case $MODE in
  silent) exit 5 ;;
  says) echo "err:module:import_dll Library not found" >&2; exit 5 ;;
  long) sleep 2.2; exit 5 ;;
  esac
fi
echo "ran $*"
EOF
chmod +x "$work/loader"

# name, mode, failing starts, expected status, expected starts, expected stdout
cases=(
  "runs_first_time  silent 0 0 1 ran_prog.exe_--x"
  "silent_once      silent 1 0 2 ran_prog.exe_--x"
  "silent_always    silent 9 5 3 -"
  "says_why         says   1 5 1 -"
  "runs_long        long   1 5 1 -"
)
for line in "${cases[@]}"; do
  read -r name mode fails want_status want_starts want_out <<<"$line"
  rm -f "$work/counter"
  out=$(MODE=$mode FAILS=$fails COUNTER=$work/counter WINELOADER=$work/loader \
        bash "$runner" prog.exe --x 2>"$work/err")
  status=$?
  starts=$(cat "$work/counter")
  [[ $want_out == - ]] && want_out="" || want_out=${want_out//_/ }
  if [[ $status != "$want_status" || $starts != "$want_starts" || $out != "$want_out" ]]; then
    echo "FAIL $name: status $status (want $want_status), starts $starts (want $want_starts)," \
         "stdout '$out' (want '$want_out'); stderr:"
    cat "$work/err"
    failures=$((failures + 1))
  fi
  retries=$(grep -c "starting it again" "$work/err")
  if [[ $retries != $((starts - 1)) ]]; then
    echo "FAIL $name: $retries retries said on stderr for $starts starts"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
