#!/bin/sh
# Reads the export and import tables of the built DLLs and checks the binary
# interface that the host and the vendor's kernel expect:
# - the filter exports exactly its five entry points, at ordinals 1 to 5;
# - it imports the kernel's seven services by ordinal, with no names;
# - the kernel stand-in exports those seven ordinals without names;
# - no module imports a runtime DLL (only KERNEL32, msvcrt and our own).
# usage: check_pe_tables.sh OBJDUMP KERNEL_DLL_NAME FILTER_DLL KERNEL_DLL [CODEC_DLL...]
set -eu

objdump=$1 kernel_name=$2 filter=$3 kernel=$4
shift 4
services="79 135 137 146 185 187 347"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

lower() {
  echo "$1" | tr 'A-Z' 'a-z'
}

# "ordinal name" for every export; the name is "-" for one exported by ordinal only.
exports() {
  "$objdump" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF; table = "address"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { table = "names"; next }
    /^$/ { table = "" }
    table == "address" && /\+base\[/ {
      o = $0; sub(/.*\+base\[ */, "", o); sub(/\].*/, "", o); ordinal[o + 0] = 1 }
    table == "names" && /^\t\[/ {
      i = $0; sub(/^\t\[ */, "", i); sub(/\].*/, "", i); named[i + base] = $NF }
    END { for (o in ordinal) print o, ((o in named) ? named[o] : "-") }' | sort -n
}

# One line per import from the DLL: its name, or #N for an import by ordinal N.
imports_from() {
  "$objdump" -p "$1" | awk -v dll="$(lower "$2")" '
    function hex(text,    i, n) {
      n = 0
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(tolower(text), i, 1)) - 1
      return n
    }
    /DLL Name:/ { inside = (tolower($NF) == dll); next }
    inside && /^$/ { inside = 0 }
    inside && /vma:/ { next }
    inside && $NF == "<none>" { print "#" hex($2); next }
    inside && NF >= 3 { print $3 }'
}

dll_names() {
  "$objdump" -p "$1" | awk '/DLL Name:/ { print $NF }'
}

check_filter_exports() {
  got=$(exports "$filter" | tr '\n' ' ')
  want="1 fltInfo 2 fltLoad 3 fltSave 4 fltGetDimension 5 fltEnumDimensions "
  [ "$got" = "$want" ] || fail "filter exports '$got', expected '$want'"
}

check_filter_kernel_imports() {
  got=$(imports_from "$filter" "$kernel_name" | sort | tr '\n' ' ')
  want=$(for s in $services; do echo "#$s"; done | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "filter imports from $kernel_name '$got', expected '$want'"
}

check_kernel_exports() {
  table=$(exports "$kernel")
  for s in $services; do
    line=$(echo "$table" | awk -v o="$s" '$1 == o')
    [ "$line" = "$s -" ] || fail "kernel export at ordinal $s is '$line', expected it without a name"
  done
  named=$(echo "$table" | awk '$2 ~ /^host/' | tr '\n' ' ')
  [ -z "$named" ] || fail "kernel exports services by name: $named"
}

check_runtime_imports() {
  for module in "$filter" "$kernel" "$@"; do
    for name in $(dll_names "$module"); do
      case $(lower "$name") in
      kernel32.dll | msvcrt.dll | ncsecwx.dll | ncsecwcx.dll | "$(lower "$kernel_name")") ;;
      *) fail "$(basename "$module") imports $name" ;;
      esac
    done
  done
}

check_filter_exports
check_filter_kernel_imports
check_kernel_exports
check_runtime_imports "$@"
[ "$failures" -eq 0 ] && echo "PE tables as expected"
exit "$failures"
