#!/bin/sh
# Starts or stops the wine server of the build tree's prefix, for the test
# fixture. WINEPREFIX and TMPDIR come from the environment; the server is
# found through them, so start and stop must be given the same ones.
#   wine-server.sh start   a persistent server, with the prefix made if it is new
#   wine-server.sh stop    end the server and wait until it has gone
#   wine-server.sh prefix  make the prefix if it is new, quietly, before ctest
#                          lists the test programs under Wine
set -eu

loader=${WINELOADER:-/usr/lib/wine/wine64}
server=${WINESERVER:-/usr/lib/wine/wineserver64}

case "${1:-}" in
start)
  mkdir -p "$TMPDIR"
  # A server left running in this prefix (a run that was killed, or one started
  # by hand) would never end by itself, and waiting for it would hang the tests.
  "$server" -k 2>/dev/null || true
  "$server" -w
  # The server and wine's system processes (started with the first program,
  # which also makes a new prefix) keep the descriptors they inherit open, and
  # ctest waits for those: give them none of its own.
  "$server" -p </dev/null >/dev/null 2>&1
  "$loader" wineboot.exe </dev/null >/dev/null 2>&1
  ;;
prefix)
  mkdir -p "$TMPDIR"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$loader" wineboot.exe --init </dev/null >/dev/null 2>&1
    "$server" -w
  fi
  ;;
stop)
  "$server" -k 2>/dev/null || true
  "$server" -w
  ;;
*)
  echo "usage: $0 start|stop|prefix" >&2
  exit 2
  ;;
esac
