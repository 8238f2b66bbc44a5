#!/bin/sh
# A layer's include path: each header the layering lets it include compiles on that
# path, and each header it must not include is not found there.
#   check_includes.sh LAYER SOURCE_DIR COMPILER INCLUDE_DIRS(;-separated) \
#                     may HEADER... may-not HEADER...
# A header it may not include must exist in the source tree, so that a header moved
# away cannot make its probe pass unseen.
layer=$1 source=$2 compiler=$3
flags=$(printf '%s' "$4" | tr ';' '\n' | sed '/^$/d; s/^/-I/' | tr '\n' ' ')
shift 4
status=0
# A quoted include from standard input is looked for in the working folder first: the
# probes run in an empty one, so that only the include path answers.
empty=$(mktemp -d) || exit 1
trap 'rmdir "$empty"' EXIT
cd "$empty" || exit 1
say() {
  echo "$layer: $*"
  status=1
}
# The compiler's words when the header itself, not one it includes, is not found.
not_found() {  # header, compiler output
  printf '%s\n' "$2" | grep -q -e "^<stdin>:1:[0-9]*: fatal error: $1: No such file" \
                                -e "^<stdin>:1:[0-9]*: fatal error: '$1' file not found"
}
probe() {  # header, may / may-not
  output=$(printf '#include "%s"\n' "$1" | $compiler -std=c++17 -fsyntax-only $flags -x c++ - 2>&1)
  built=$?
  if [ "$2" = may ] && [ $built -ne 0 ]; then
    say "including $1 fails to build; it should build:"
    printf '%s\n' "$output" | head -5
  elif [ "$2" = may-not ] && [ ! -f "$source/$1" ]; then
    say "no $1 in the source tree to probe"
  elif [ "$2" = may-not ] && ! not_found "$1" "$output"; then
    say "$1 is reachable from its include path; it should not be found"
  fi
}
rule=
for arg in "$@"; do
  case $arg in
    may|may-not) rule=$arg ;;
    *) if [ -z "$rule" ]; then say "no rule before $arg"; else probe "$arg" "$rule"; fi ;;
  esac
done
exit $status
