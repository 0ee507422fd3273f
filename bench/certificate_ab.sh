#!/bin/sh
# Time to the answer of ovra with its defaults, side by side in one Octave
# process: the work tree's ovra against that of each BASE_REV (its ovra.m
# renamed ovra_<sha>, calling its own plug-in, renamed ovra_mex_<sha>), one
# BLAS thread and one solver thread, on the problems of the certificate's
# study; with bench/ovra_certificate_ab.m. Prints the table and writes it to
# build/golden/certificate_ab.md.
# Usage: bench/certificate_ab.sh BASE_REV [BASE_REV ...]
#   CERT_AB_PROBLEMS: the problems, comma-separated (default all six);
#   CERT_AB_REPS: runs of each, taken in turn, best kept (default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${GOLDEN_DIR:-$root/build/golden}
openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread
[ -e "$openblas/libblas.so.3" ] ||
  { echo "certificate_ab: $openblas/libblas.so.3 is missing (apt-get install libopenblas0-pthread)" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: certificate_ab.sh BASE_REV [BASE_REV ...]" >&2; exit 2; }
olds=$out/certificate_ab
rm -rf "$olds"
mkdir -p "$olds"
names=""
for rev in "$@"; do
  set -- "$rev"
  . "$root/scripts/plugin_pair.sh"
  short=$(printf '%s' "$sha" | cut -c1-7)
  # Octave names a function after its file: the old ovra and its plug-in
  # under names of their own, the one calling the other.
  cp "$base_plugins/ovra_mex.mex" "$olds/ovra_mex_$short.mex"
  sed -e "s/\bovra_mex(/ovra_mex_$short(/g" -e "s/^function \(.*\)= *ovra(/function \1= ovra_$short(/" \
    "$base_src/octave/ovra.m" > "$olds/ovra_$short.m"
  names="$names,$short"
done
OPENBLAS_NUM_THREADS=1 OVRA_NUM_THREADS=1 CERT_AB_BENCH="$here" CERT_AB_OLD="$olds" \
  CERT_AB_NEW="$work_plugins" CERT_AB_NAMES="${names#,}" CERT_AB_OUT="$out/certificate_ab.md" \
  LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history --eval \
  "addpath (getenv ('CERT_AB_BENCH')); addpath (getenv ('CERT_AB_OLD')); addpath (getenv ('CERT_AB_NEW')); ovra_certificate_ab (strsplit (getenv ('CERT_AB_NAMES'), ','), getenv ('CERT_AB_OUT'))"
