#!/bin/sh
# The projection onto the simplex of BASE_REV and of the work tree side by
# side in one process, on the solver's own columns: builds the work tree's
# core/simplex.cpp and BASE_REV's (its namespace renamed simplex_base) into
# one program with bench/simplex_ab.cpp, writes the columns with
# bench/simplex_columns.m (the work tree's plug-in, build/octave, must be
# built), and runs it: a table of median times, ratios and the entries
# whose bits differ.
# Usage: bench/simplex_ab.sh BASE_REV
set -eu
[ $# -eq 1 ] || { echo "usage: bench/simplex_ab.sh BASE_REV" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=$root/build/simplex_ab
mkdir -p "$out"
git -C "$root" show "$1:core/simplex.cpp" |
  sed 's/namespace simplex {/namespace simplex_base {/;
       s/#include "simplex.h"/#include <cstdint>\nnamespace simplex_base { inline std::uint64_t scratch_doubles(std::uint64_t n) { return n; } }/' \
  > "$out/simplex_base.cpp"
g++ -O2 -std=c++17 -I"$root/core" -o "$out/simplex_ab" "$here/simplex_ab.cpp" \
  "$root/core/simplex.cpp" "$out/simplex_base.cpp"
OVRA_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 octave-cli -q --eval \
  "addpath('$root/build/octave'); addpath('$here'); simplex_columns('$out');"
"$out/simplex_ab" "$out"
