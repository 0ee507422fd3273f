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
out=${GOLDEN_DIR:-$root/build/golden}
openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread
refblas=/usr/lib/x86_64-linux-gnu/blas
reflapack=/usr/lib/x86_64-linux-gnu/lapack
[ -e "$openblas/libblas.so.3" ] ||
  { echo "golden: $openblas/libblas.so.3 is missing (apt-get install libopenblas0-pthread)" >&2; exit 2; }
started=$(date +%s)
. "$here/plugin_pair.sh"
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
  if [ "$side" = base ]; then src=$base_src plugin=$base_plugins; else src=$work plugin=$work_plugins; fi
  for group in $groups; do
    if ! GOLDEN_SRC="$src/octave" GOLDEN_PLUGIN="$plugin" GOLDEN_INPUTS="$run/inputs.bin" \
         GOLDEN_OUT="$run/$side" GOLDEN_GROUP="$group" in_group "$group" $octave \
         "addpath (getenv ('GOLDEN_SRC')); addpath (getenv ('GOLDEN_PLUGIN')); addpath (getenv ('GOLDEN_TOOL')); golden_cases ('run', getenv ('GOLDEN_GROUP'), getenv ('GOLDEN_INPUTS'), getenv ('GOLDEN_OUT'))" \
         >"$run/$side-$group.log" 2>&1; then
      echo "golden: the $side run of group $group failed (log: $run/$side-$group.log):" >&2
      tail -n 5 "$run/$side-$group.log" >&2
      status=1
    fi
    head -n 1 "$run/$side-$group.log"
  done
done
ran=$(date +%s)

groups_list=$(echo $groups | tr ' ' ',')
GOLDEN_GROUPS="$groups_list" GOLDEN_BASE="$run/base" GOLDEN_WORK="$run/work" $octave \
  "addpath (getenv ('GOLDEN_TOOL')); golden_cases ('compare', getenv ('GOLDEN_BASE'), getenv ('GOLDEN_WORK'), getenv ('GOLDEN_GROUPS'))" ||
  status=1
echo "golden: $((ran - built)) s of runs, $(($(date +%s) - started)) s in all; records in $run"
exit $status
