#!/bin/sh
# The side-by-side benchmark of two builds: the Octave plug-in from BASE_REV
# (the old one, loaded as ovra_mex_base.mex, a copy under another name) and
# from the work tree (the new one, ovra_mex.mex), called in turn in one Octave
# process on Debian's OpenBLAS (pthread), with bench/ovra_ab.m: once with one
# thread (OPENBLAS_NUM_THREADS=1, OVRA_NUM_THREADS=1), once with the default
# threads (as many as OpenBLAS takes). Prints a table of new/old time ratios
# and bit agreement per row, then the medians of the ratios.
# Usage: bench/ab.sh BASE_REV [WORKTREE]
#   WORKTREE defaults to the checkout this script is in. Builds go under
#   build/golden of this checkout (GOLDEN_DIR to move it), as for
#   scripts/golden.sh; the rows in build/golden/ab/ab.csv.
#   AB_SHAPES, AB_RULES, AB_REPS and AB_SECONDS choose the rows and their
#   length (see bench/ovra_ab.m); AB_THREADS "1", "default" or "1 default"
#   (the default) the thread settings. A quick run of about 4 minutes:
#   AB_SHAPES=64x32x64,256x32x256,512x1024x512,2000x500x200,4096x64x1024,20000x100x32,200x300x20000,1000x500x2000,188x12x4000 \
#   AB_RULES=mterm AB_REPS=5 AB_SECONDS=0.1 bench/ab.sh BASE_REV
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${GOLDEN_DIR:-$root/build/golden}
openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread
[ -e "$openblas/libblas.so.3" ] ||
  { echo "ab: $openblas/libblas.so.3 is missing (apt-get install libopenblas0-pthread)" >&2; exit 2; }
started=$(date +%s)
. "$root/scripts/plugin_pair.sh"

# The old plug-in under another name: Octave names a MEX function after its
# file, and each file's mexFunction is its own (only it is exported).
ab=$out/ab
rm -rf "$ab"
mkdir -p "$ab/old"
cp "$base_plugins/ovra_mex.mex" "$ab/old/ovra_mex_base.mex"
echo "ab: built $(git -C "$work" rev-parse --short "$sha") and $work in $(($(date +%s) - started)) s"

unset OVRA_NUM_THREADS OPENBLAS_NUM_THREADS OMP_NUM_THREADS
for threads in ${AB_THREADS:-1 default}; do
  case "$threads" in
    1) set -- OPENBLAS_NUM_THREADS=1 OVRA_NUM_THREADS=1 ;;
    default) set -- ;;
    *) echo "ab: AB_THREADS holds '1' or 'default', not '$threads'" >&2; exit 2 ;;
  esac
  # Folders reach Octave through the environment, whatever they are named.
  env "$@" AB_BENCH="$here" AB_OLD="$ab/old" AB_NEW="$work_plugins" AB_CSV="$ab/ab.csv" \
    AB_LABEL="$threads" LD_LIBRARY_PATH="$openblas" \
    octave-cli --no-gui --norc --quiet --no-window-system --no-history --eval \
    "addpath (getenv ('AB_BENCH')); addpath (getenv ('AB_OLD')); addpath (getenv ('AB_NEW')); ovra_ab (getenv ('AB_LABEL'), getenv ('AB_CSV'))"
done
AB_BENCH="$here" AB_CSV="$ab/ab.csv" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('AB_BENCH')); ovra_ab ('summary', getenv ('AB_CSV'))"
echo "ab: $(($(date +%s) - started)) s in all"
