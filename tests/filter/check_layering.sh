#!/bin/sh
# The filter's include path: what the layering lets it include compiles, a header of
# the kernel or codec stand-ins (or anything above them) does not.
#   check_layering.sh COMPILER INCLUDE_DIRS(;-separated)
compiler=$1
flags=$(printf '%s' "$2" | tr ';' '\n' | sed 's/^/-I/' | tr '\n' ' ')
status=0
probe() {  # header, expected outcome (builds / fails)
  if printf '#include "%s"\n' "$1" | $compiler -std=c++17 -fsyntax-only $flags -x c++ - 2>/dev/null; then
    outcome=builds
  else
    outcome=fails
  fi
  if [ "$outcome" != "$2" ]; then
    echo "the filter including $1 $outcome; it should be that it $2"
    status=1
  fi
}
for allowed in host/records.h host/kernel.h codec/ncs.h platform/win32/win32.h Common/ecw.h; do
  probe "$allowed" builds
done
for refused in platform/kernel/host_side.h platform/kernel/ledger.h platform/ncs/container/limits.h \
               platform/ncs/ncs_ext.h platform/os/utf.h tools/hostdriver/filter_driver.h; do
  probe "$refused" fails
done
exit $status
