#!/bin/sh
# The golden comparison: builds the Octave plug-in from BASE_REV and from the
# work tree, runs the table of cases of scripts/golden_cases.m with each in
# Octave processes of its own (one per environment group: OpenBLAS at one
# thread, OpenBLAS at four, the reference BLAS), and compares every output bit
# for bit. Prints a line per case and "golden: N passed, M failed"; exits 1 on
# any difference, 2 when it cannot run.
# Usage: scripts/golden.sh BASE_REV [WORKTREE]
#   WORKTREE defaults to the checkout this script is in; its files are built
#   as they are, uncommitted changes included. Everything is written under
#   build/golden of the checkout this script is in (GOLDEN_DIR to move it):
#   BASE_REV's sources (git archive), both builds, the inputs and the records.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/golden.sh BASE_REV [WORKTREE]" >&2
  exit 2
fi
case "$1" in
  -*) echo "golden: BASE_REV may not start with '-': $1" >&2; exit 2 ;;
esac
work=$(cd "${2:-$root}" && pwd)
sha=$(git -C "$work" rev-parse --verify --quiet "$1^{commit}") ||
  { echo "golden: $1 is not a commit of $work" >&2; exit 2; }
out=${GOLDEN_DIR:-$root/build/golden}
jobs=$(nproc 2>/dev/null || echo 2)
openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread
refblas=/usr/lib/x86_64-linux-gnu/blas
reflapack=/usr/lib/x86_64-linux-gnu/lapack
[ -e "$openblas/libblas.so.3" ] ||
  { echo "golden: $openblas/libblas.so.3 is missing (apt-get install libopenblas0-pthread)" >&2; exit 2; }
mkdir -p "$out"
started=$(date +%s)

# Configures and builds the plug-in target of source tree $1 in $2, in
# Release as 'make build' does; quiet unless it fails.
build() {
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DOVRA_TESTS=OFF -DOVRA_BENCH=OFF &&
         cmake --build "$2" -j "$jobs" --target ovra_mex_octave; } >"$2.log" 2>&1; then
    tail -n 30 "$2.log" >&2
    echo "golden: the build of $1 failed (log: $2.log)" >&2
    exit 2
  fi
}

# BASE_REV's files, taken once per commit; the caller's trees stay as they are.
base=$out/base-$sha
if [ ! -f "$base/src/CMakeLists.txt" ]; then
  rm -rf "$base"
  mkdir -p "$base/src.part"
  git -C "$work" archive "$sha" | tar -x -C "$base/src.part"
  mv "$base/src.part" "$base/src"
fi
build "$base/src" "$base/build"
# One build folder per work tree.
worktag=$(printf '%s' "$work" | cksum | cut -d' ' -f1)
workbuild=$out/work-$worktag
build "$work" "$workbuild"
built=$(date +%s)
echo "golden: built $(git -C "$work" rev-parse --short "$sha") and $work in $((built - started)) s"

# The environment of each group, for a whole Octave process.
groups="ob1 ob4"
if [ -e "$refblas/libblas.so.3" ] && [ -e "$reflapack/liblapack.so.3" ]; then
  groups="$groups ref"
else
  echo "golden: no reference BLAS in $refblas; its cases are left out"
fi
in_group() {
  group=$1
  shift
  case "$group" in
    ob1) env LD_LIBRARY_PATH="$openblas" OPENBLAS_NUM_THREADS=1 "$@" ;;
    ob4) env LD_LIBRARY_PATH="$openblas" OPENBLAS_NUM_THREADS=4 "$@" ;;
    ref) env -u OPENBLAS_NUM_THREADS LD_LIBRARY_PATH="$refblas:$reflapack" "$@" ;;
  esac
}
# Folders reach Octave through the environment, whatever they are named.
octave="timeout 900 octave-cli --no-gui --norc --quiet --no-window-system --no-history --eval"
unset OVRA_NUM_THREADS OMP_NUM_THREADS
export GOLDEN_TOOL="$here"

run=$out/run
rm -rf "$run"
mkdir -p "$run/base" "$run/work"
GOLDEN_INPUTS="$run/inputs.bin" in_group ob1 $octave \
  "addpath (getenv ('GOLDEN_TOOL')); golden_cases ('inputs', getenv ('GOLDEN_INPUTS'))"

status=0
for side in base work; do
  if [ "$side" = base ]; then src=$base/src plugin=$base/build/octave; else src=$work plugin=$workbuild/octave; fi
  for group in $groups; do
    if ! GOLDEN_SRC="$src/octave" GOLDEN_PLUGIN="$plugin" GOLDEN_INPUTS="$run/inputs.bin" \
         GOLDEN_OUT="$run/$side" GOLDEN_GROUP="$group" in_group "$group" $octave \
         "addpath (getenv ('GOLDEN_SRC')); addpath (getenv ('GOLDEN_PLUGIN')); addpath (getenv ('GOLDEN_TOOL')); golden_cases ('run', getenv ('GOLDEN_GROUP'), getenv ('GOLDEN_INPUTS'), getenv ('GOLDEN_OUT'))" \
         >"$run/$side-$group.log" 2>&1; then
      head -n 1 "$run/$side-$group.log"
      echo "golden: the $side run of group $group failed (log: $run/$side-$group.log):" >&2
      tail -n 5 "$run/$side-$group.log" >&2
      status=1
    else
      head -n 1 "$run/$side-$group.log"
    fi
  done
done
ran=$(date +%s)

groups_list=$(echo $groups | tr ' ' ',')
GOLDEN_GROUPS="$groups_list" GOLDEN_BASE="$run/base" GOLDEN_WORK="$run/work" $octave \
  "addpath (getenv ('GOLDEN_TOOL')); golden_cases ('compare', getenv ('GOLDEN_BASE'), getenv ('GOLDEN_WORK'), getenv ('GOLDEN_GROUPS'))" ||
  status=1
echo "golden: $((ran - built)) s of runs, $(($(date +%s) - started)) s in all; records in $run"
exit $status
