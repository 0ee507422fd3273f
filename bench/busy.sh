#!/bin/sh
# The calls' threads on a shared machine: the job of 400x800x200, 'Count' 5,
# accelerated, in ovra and in ovra_mex, idle, half busy and busy (as many
# busy processes as this process may use processors), each load in an Octave
# process of its own, with Debian's OpenBLAS (pthread). The busy processes
# are started here, one shell loop each, and each is killed by its pid when
# its load is done, and on any way out (failure, Ctrl-C, a signal).
# Writes bench/busy.md (bench/busy_short.md for --short: 100 iterations, and
# fewer fixed counts).
# Usage: busy.sh [--short] BUILD_DIR
set -eu
short=0
if [ "${1:-}" = "--short" ]; then
  short=1
  shift
fi
[ $# -eq 1 ] || { echo "usage: busy.sh [--short] BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread
[ -e "$openblas/libblas.so.3" ] || { echo "busy.sh: $openblas/libblas.so.3 is missing (sh scripts/setup.sh bench)" >&2; exit 1; }
[ -e "$build/octave/ovra_mex.mex" ] && [ -e "$build/octave/ovra_bench_mex.mex" ] ||
  { echo "busy.sh: build ovra_mex_octave and ovra_bench_octave in $build first (make bench)" >&2; exit 1; }

cores=$(nproc)
half=$((cores / 2))
if [ "$short" -eq 1 ]; then out="$here/busy_short.md"; else out="$here/busy.md"; fi
csv=$(mktemp "${TMPDIR:-/tmp}/ovra_busy.XXXXXX")

# The pids of the busy processes running now, killed one by one.
pids=""
stop_busy() {
  for pid in $pids; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=""
}
cleanup() {
  stop_busy
  rm -f "$csv"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_busy() {
  i=0
  while [ "$i" -lt "$1" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
  done
}

# Octave with no thread setting of the user's: each configuration sets its own.
run_octave() {
  env -u OVRA_NUM_THREADS -u OVRA_DYNAMIC -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS \
      -u OMP_NUM_THREADS OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" \
      LD_LIBRARY_PATH="$openblas" \
      octave-cli --no-gui --norc --quiet --no-window-system --no-history \
      --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); $1"
}

for load in idle half busy; do
  case $load in
    idle) n=0 ;;
    half) n=$half ;;
    busy) n=$cores ;;
  esac
  echo "busy.sh: $load, $n busy processes on $cores processors" >&2
  start_busy "$n"
  run_octave "ovra_busy_bench ('run', '$load', $n, $short, '$csv')"
  stop_busy
done
run_octave "ovra_busy_bench ('report', '$csv', '$out', $short)"
echo "busy.sh: wrote $out" >&2
