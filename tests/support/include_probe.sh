# Sourced by the include-rule checks. With compiler, flags and who (the includer, for
# the message) set, `probe HEADER builds|fails` compiles a file that includes HEADER
# and, when the outcome is not the one expected, says so and sets status to 1.
# include_flags DIRS turns a ;-separated list of folders into -I flags.
status=0
include_flags() {
  printf '%s' "$1" | tr ';' '\n' | sed 's/^/-I/' | tr '\n' ' '
}
probe() {
  if printf '#include "%s"\n' "$1" | $compiler -std=c++17 -fsyntax-only $flags -x c++ - 2>/dev/null; then
    outcome=builds
  else
    outcome=fails
  fi
  if [ "$outcome" != "$2" ]; then
    echo "$who including $1 $outcome; it should be that it $2"
    status=1
  fi
}
