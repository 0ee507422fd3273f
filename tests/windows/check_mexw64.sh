#!/bin/sh
# The MATLAB Windows plug-in's binary interface: it exports only mexFunction;
# it takes the mx* operations from libmx.dll (the sized ones under their _730
# names), the mex* operations from libmex.dll, the BLAS under plain names
# from libmwblas.dll and the Ctrl-C query from libut.dll, and needs no other
# DLL but the system's.
# Usage: check_mexw64.sh <mingw objdump> <ovra_mex.mexw64>
set -e
objdump="$1"
lib="$2"
fail() { echo "check_mexw64: $*" >&2; exit 1; }

dump=$("$objdump" -p "$lib")

exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/^[[:space:]]+\[ *[0-9]+\]/ {print $NF}')
[ "$exports" = "mexFunction" ] || fail "exports other than mexFunction: $exports"

# One "dll symbol" line per imported symbol.
imports=$(echo "$dump" | awk '
  /DLL Name:/ {dll = $3; next}
  /^[[:space:]]*$/ {dll = ""}
  dll != "" && NF == 3 && $1 != "vma:" {print dll, $3}')
[ -n "$imports" ] || fail "no imports found"

dlls=$(echo "$imports" | awk '{print $1}' | sort -u)
for d in $dlls; do
  case $(echo "$d" | tr 'A-Z' 'a-z') in
    libmx.dll|libmex.dll|libmwblas.dll|libut.dll) ;;
    kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*.dll) ;;
    *) fail "needs $d" ;;
  esac
done

has() { echo "$imports" | grep -qx "$1 $2"; }
for op in mxCreateLogicalMatrix_730 mxCreateDoubleMatrix_730 mxGetNumberOfDimensions_730 mxGetString_730 mxGetPr mxMalloc; do
  has libmx.dll "$op" || fail "does not take $op from libmx.dll"
done
for op in mexErrMsgTxt mexPrintf mexEvalString mexCallMATLAB; do
  has libmex.dll "$op" || fail "does not take $op from libmex.dll"
done
for op in dgemm daxpy dcopy; do
  has libmwblas.dll "$op" || fail "does not take $op from libmwblas.dll"
done
has libut.dll utIsInterruptPending || fail "does not take utIsInterruptPending from libut.dll"

misplaced=$(echo "$imports" | awk '
  $2 ~ /^mx/ && $1 != "libmx.dll" {print}
  $2 ~ /^mex/ && $1 != "libmex.dll" {print}
  $1 == "libmwblas.dll" && $2 !~ /^d(gemm|axpy|copy)$/ {print}
  $1 == "libut.dll" && $2 != "utIsInterruptPending" {print}
  $2 ~ /^(mxCreateLogicalMatrix|mxCreateDoubleMatrix|mxGetNumberOfDimensions|mxGetString)$/ {print}')
[ -z "$misplaced" ] || fail "unexpected imports: $misplaced"

echo "check_mexw64: $lib exports only mexFunction and needs only the host's and system DLLs"
