#!/bin/sh
# The filter's include path: what the layering lets it include compiles, a header of
# the kernel or codec stand-ins (or anything above them) does not.
#   check_layering.sh COMPILER INCLUDE_DIRS(;-separated)
. "$(dirname "$0")/../support/include_probe.sh"
compiler=$1
flags=$(include_flags "$2")
who="the filter"
for allowed in host/records.h host/kernel.h codec/ncs.h platform/win32/win32.h Common/ecw.h; do
  probe "$allowed" builds
done
for refused in platform/kernel/host_side.h platform/kernel/ledger.h platform/ncs/container/limits.h \
               platform/ncs/ncs_ext.h platform/os/utf.h tools/hostdriver/filter_driver.h; do
  probe "$refused" fails
done
exit $status
