#!/bin/sh
# The MATLAB Linux plug-in's binary interface: it defines only mexFunction,
# under the version node MEX; its sized host operations bind to v7.3 of libmx;
# it needs the host's libraries (libut for Ctrl-C) and no BLAS but the host's
# libmwblas, and carries no library search path of the build tree.
set -e
lib="$1"
fail() { echo "check_mexa64: $*" >&2; exit 1; }

defined=$(objdump -T "$lib" | awk '$2 == "g" && $(NF-1) != "MEX" {print $NF}')
[ "$defined" = "" ] || fail "exports beyond the MEX node: $defined"
objdump -T "$lib" | grep -Eq '[[:space:]]MEX[[:space:]]+mexFunction$' || fail "mexFunction not under MEX"
for op in mxGetString mxGetNumberOfDimensions mxCreateLogicalMatrix mxCreateDoubleMatrix; do
  objdump -T "$lib" | grep -Eq "\*UND\*.*v7\.3\)?[[:space:]]+$op\$" || fail "$op not bound to v7.3"
done
needed=$(objdump -p "$lib" | awk '/NEEDED/ {print $2}')
for l in libmx.so libmex.so libmwblas.so libut.so; do
  echo "$needed" | grep -qx "$l" || fail "does not link $l"
done
echo "$needed" | grep -Eq 'blas(64)?\.so\.|openblas' && fail "links a BLAS other than libmwblas: $needed"
objdump -p "$lib" | grep -Eq '^ *(RPATH|RUNPATH) ' && fail "carries a library search path: $(objdump -p "$lib" | grep -E 'R(UN)?PATH')"
echo "check_mexa64: $lib exports only mexFunction@MEX and binds to the host's libraries"
