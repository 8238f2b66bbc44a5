# Helpers the benchmark scripts share; sourced after they cd to the project root.

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# How far FILE's size is off RAW / FACTOR, as a signed percentage: off FILE RAW FACTOR.
off() { awk -v b="$(stat -c %s "$1")" -v r="$2" -v f="$3" 'BEGIN {printf "%+.2f%%", (b * f / r - 1) * 100}'; }
