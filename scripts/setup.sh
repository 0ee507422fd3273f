#!/bin/sh
# Installs the Debian packages that building and testing need ('setup.sh'),
# or only those the demo needs ('setup.sh demo') or the benchmark
# ('setup.sh bench'), asking apt-get only for those that are missing.
set -e
DEMO="cmake make g++ libblas-dev octave liboctave-dev gnuplot-nox fonts-freefont-otf"
if [ "$1" = "demo" ]; then
  PACKAGES="$DEMO"
elif [ "$1" = "bench" ]; then
  # The benchmark's BLAS: OpenBLAS, as a Debian Octave user has it; the
  # parallel package for ovra's 'Parallel' row; cvxopt, the exact solver
  # that the certificate study checks convex answers against (never shipped).
  PACKAGES="$DEMO libbenchmark-dev libopenblas0-pthread octave-parallel python3-cvxopt"
else
  # OpenBLAS too, the BLAS users have: the Octave tests then run on it (and
  # one of them on the reference BLAS and LAPACK); the parallel package,
  # which ovra's 'Parallel' uses in Octave.
  PACKAGES="$DEMO libgtest-dev libgmock-dev libbenchmark-dev libblas64-dev liblapack3
libopenblas0-pthread octave-parallel g++-mingw-w64-x86-64-posix wine64 unzip
clang libclang-rt-14-dev valgrind"
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "setup: missing packages:$missing; install them as root (apt-get install$missing)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
