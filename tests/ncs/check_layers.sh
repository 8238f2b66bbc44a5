#!/bin/sh
# A layer of the codec on its own include path: codec/, platform/os/, ncs_ext.h, its
# own folder and the layers below it build; a layer above it, the layer beside it and
# anything else of the tree do not.
#   check_layers.sh COMPILER LAYER INCLUDE_DIRS(;-separated)
. "$(dirname "$0")/../support/include_probe.sh"
compiler=$1
layer=$2
flags=$(include_flags "$3")
who="the codec's $layer layer"

# Each layer, its height and a header of it that needs nothing outside the layers:
# decoding and encoding stand side by side on the OpenJPEG adapter.
layers="runtime:1:runtime/status.h
container:2:container/container.h
openjpeg:3:openjpeg/opj_account.h
decoding:4:decoding/resample.h
encoding:4:encoding/rate_control.h"
height=$(printf '%s\n' "$layers" | awk -F: -v l="$layer" '$1 == l {print $2}')
if [ -z "$height" ]; then
  echo "no codec layer named $layer"
  exit 2
fi

for allowed in codec/ncs.h platform/os/file.h platform/ncs/ncs_ext.h; do
  probe "$allowed" builds
done
for entry in $layers; do
  name=${entry%%:*}
  rest=${entry#*:}
  if [ "$name" = "$layer" ] || [ "${rest%%:*}" -lt "$height" ]; then
    probe "platform/ncs/${rest#*:}" builds
  else
    probe "platform/ncs/${rest#*:}" fails
  fi
done
for refused in host/records.h platform/kernel/ledger.h platform/win32/win32.h Common/ecw.h \
               tools/hostdriver/filter_driver.h tests/ncs/support.h; do
  probe "$refused" fails
done
exit $status
