#!/bin/sh
# The MATLAB Linux plug-in's binary interface, as MATLAB loads it:
#   - it defines only mexFunction, under the version node MEX;
#   - it calls the sized host operations by their large-array names
#     (<name>_730), never by the plain ones;
#   - it binds no host name (mx*, mex*, ut*, the BLAS) to a symbol version, so
#     that it loads whether the host's libraries carry versions or not;
#   - every other function it imports is bound to a version of the C library
#     or of libgcc (clock comes from the C library, not from a host library);
#   - it links libmx, libmex, libmwblas and libut, no BLAS but the host's, and
#     carries no library search path;
#   - it needs nothing newer than glibc 2.12 (check_runtime.sh).
# Every fault found is reported; the check fails when there is any.
# Usage: check_mexa64.sh <ovra_mex.mexa64>
lib="$1"
here=$(dirname "$0")
faults=0
fault() { echo "check_mexa64: $lib: $*" >&2; faults=$((faults + 1)); }

# The sized operations, one a line: imported only as <name>_730.
SIZED="
mxCreateDoubleMatrix
mxCreateLogicalMatrix
mxGetNumberOfDimensions
mxGetString
mxGetFieldByNumber
"
HOST_NAMES='^(mx|mex|ut)[A-Z]|^d(gemm|axpy|copy)_$'

dump=$(objdump -T "$lib") || { echo "check_mexa64: cannot read $lib" >&2; exit 1; }

defined=$(echo "$dump" | awk '$2 == "g" && $(NF-1) != "MEX" {print $NF}')
[ -z "$defined" ] || fault "exports beyond the MEX node: $defined"
echo "$dump" | grep -Eq '[[:space:]]MEX[[:space:]]+mexFunction$' || fault "mexFunction not under MEX"

# One "<version> <name> <weak|strong>" line per imported symbol; an import
# with no symbol version shows as Base.
imports=$(echo "$dump" | awk '/\*UND\*/ {
  v = $(NF-1); gsub(/[()]/, "", v); print v, $NF, ($2 == "w" ? "weak" : "strong") }')
imported() { echo "$imports" | awk -v n="$1" '$2 == n {found = 1} END {exit !found}'; }

for op in $SIZED; do
  imported "${op}_730" || fault "does not import ${op}_730"
  imported "$op" && fault "imports $op by its plain name, not as ${op}_730"
done
versioned=$(echo "$imports" | awk -v host="$HOST_NAMES" '$2 ~ host && $1 != "Base" {print $2 "@" $1}')
[ -z "$versioned" ] || fault "binds host names to a symbol version:" $versioned
unversioned=$(echo "$imports" | awk -v host="$HOST_NAMES" \
  '$1 == "Base" && $3 == "strong" && $2 !~ host {print $2}')
[ -z "$unversioned" ] || fault "imports with no symbol version, as if from a host library:" $unversioned

needed=$(objdump -p "$lib" | awk '/NEEDED/ {print $2}')
for l in libmx.so libmex.so libmwblas.so libut.so; do
  echo "$needed" | grep -qx "$l" || fault "does not link $l"
done
echo "$needed" | grep -Eq 'blas(64)?\.so\.|openblas' && fault "links a BLAS other than libmwblas:" $needed
objdump -p "$lib" | grep -Eq '^ *(RPATH|RUNPATH) ' && fault "carries a library search path: $(objdump -p "$lib" | grep -E 'R(UN)?PATH')"

runtime=$(sh "$here/check_runtime.sh" objdump "$lib" 2>&1) || fault "$runtime"

[ "$faults" -eq 0 ] || exit 1
echo "check_mexa64: $lib exports only mexFunction@MEX, calls the large-array operations, binds no host name to a version"
echo "$runtime"
