#!/bin/sh
# The Windows plug-in linked against a MATLAB installation that ships no
# libut.lib in extern/lib/win64/mingw64, as some releases do: a stand-in for
# that folder, made of the substitute host's import libraries under MATLAB's
# names and without libut.lib, is what the windows/ project is configured
# with. The plug-in built there must take utIsInterruptPending from libut.dll
# and pass the binary-interface check.
# Usage: check_libdir_without_libut.sh <cmake> <windows/ sources> <mingw g++>
#        <mingw objdump> <substitute import libraries> <work folder>
set -e
cmake="$1"
src="$2"
cxx="$3"
objdump="$4"
implibs="$5"
work="$6"
fail() { echo "check_libdir_without_libut: $*" >&2; exit 1; }

libdir="$work/mingw64"
rm -rf "$work"
mkdir -p "$libdir"
cp "$implibs/libmx_host.a" "$libdir/libmx.lib"
cp "$implibs/libmex.dll.a" "$libdir/libmex.lib"
cp "$implibs/libmwblas.dll.a" "$libdir/libmwblas.lib"

"$cmake" -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$src/toolchain-mingw64.cmake" -DOVRA_MINGW_CXX="$cxx" \
  -DOVRA_MATLAB_WIN64_LIBDIR="$libdir" >"$work/configure.log" 2>&1 ||
  fail "configuring against $libdir failed: $(tail -5 "$work/configure.log")"
grep -q "has no libut.lib" "$work/configure.log" || fail "the configuration did not notice that libut.lib is missing"
"$cmake" --build "$work/build" --target ovra_mex_mexw64 -j 4 >"$work/build.log" 2>&1 ||
  fail "building against $libdir failed: $(tail -20 "$work/build.log")"

plugin="$work/build/bin/ovra_mex.mexw64"
sh "$(dirname "$0")/check_mexw64.sh" "$objdump" "$plugin"
echo "check_libdir_without_libut: $plugin, linked without libut.lib, takes utIsInterruptPending from libut.dll"
