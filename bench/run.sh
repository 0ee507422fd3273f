#!/bin/sh
# 'make bench': the keep-m micro-benchmark, then the solver benchmark in one
# Octave process with Debian's OpenBLAS (pthread) selected for that process.
# Writes bench/README.md and bench/speed.png, bench/accel_cost.md and
# bench/certificate.md.
# Usage: run.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread
[ -e "$openblas/libblas.so.3" ] || { echo "run.sh: $openblas/libblas.so.3 is missing (sh scripts/setup.sh bench)" >&2; exit 1; }
csv="$build/bench/keepm.csv"
LD_LIBRARY_PATH="$openblas" OPENBLAS_NUM_THREADS=1 "$build/bench/bench_blas32" \
  --benchmark_filter='BM_(Copy|Hard|Mterm)' --benchmark_out="$csv" \
  --benchmark_out_format=csv --benchmark_min_time=0.2
# The folders reach Octave through the environment, whatever they are named;
# ovra_mex's threads follow the BLAS's, whatever the caller's OVRA_NUM_THREADS.
unset OVRA_NUM_THREADS
OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" OVRA_BENCH_CSV="$csv" \
LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); ovra_bench (getenv ('OVRA_BENCH_DIR'), getenv ('OVRA_BENCH_CSV')); ovra_bench_blocks (getenv ('OVRA_BENCH_DIR'))"
# The many-signal row: ovra in one call, in blocks and in parallel, each in
# an Octave process of its own; appended to bench/README.md.
OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" \
LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); pkg load parallel; ovra_parallel_bench (getenv ('OVRA_BENCH_DIR'))"
# The cost of an accelerated iteration against a plain one: bench/accel_cost.md.
OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" \
LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); accel_cost (getenv ('OVRA_BENCH_DIR'))"
# The time-to-solution tables, appended to bench/README.md.
OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" \
LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); ovra_bench_tts (fullfile (getenv ('OVRA_BENCH_DIR'), 'README.md'))"
# The certificate of convergence along the iterations, against an exact
# solver on the convex problems: bench/certificate.md.
OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" OVRA_OCTAVE_DIR="$here/../octave" \
LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_OCTAVE_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); certificate_study (fullfile (getenv ('OVRA_BENCH_DIR'), 'certificate.md'))"
# What a check of the certificate costs: bench/check_cost.md.
OVRA_BENCH_DIR="$here" OVRA_BENCH_PLUGINS="$build/octave" \
LD_LIBRARY_PATH="$openblas" octave-cli --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath (getenv ('OVRA_BENCH_DIR')); addpath (getenv ('OVRA_BENCH_PLUGINS')); check_cost (getenv ('OVRA_BENCH_DIR'))"
