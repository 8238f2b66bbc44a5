#!/bin/sh
# The filter library defines exactly the five entry points and nothing else.
set -eu
expected="fltEnumDimensions fltGetDimension fltInfo fltLoad fltSave"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
