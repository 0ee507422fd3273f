#!/bin/sh
# The runtime a MATLAB plug-in needs beyond the host's libraries, so that it
# loads in older MATLAB releases, on the systems they ran on (glibc 2.12:
# RHEL and CentOS 6) and beside their own older C++ runtime:
#   .mexa64  no symbol version newer than GLIBC 2.12, GLIBCXX 3.4.22,
#            CXXABI 1.3.10 (GCC 6) or GCC 4.8.0 (libgcc_s);
#   .mexw64  no MinGW runtime DLL (libstdc++, libgcc, winpthread and the like).
# Usage: check_runtime.sh <objdump for the file> <ovra_mex.mexa64 | ovra_mex.mexw64>
set -e
objdump="$1"
lib="$2"
fail() { echo "check_runtime: $lib: $*" >&2; exit 1; }
[ -f "$lib" ] || fail "no such file"

case "$lib" in
*.mexa64)
  # Every "(NODE_x.y.z)" that the dynamic symbol table names, newest first.
  versions=$("$objdump" -T "$lib" | grep -Eo '\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\)' | tr -d '()' | sort -u)
  [ -n "$versions" ] || fail "no GLIBC symbol versions found"
  too_new=$(echo "$versions" | awk -F_ '
    BEGIN { limit["GLIBC"] = "2.12"; limit["GLIBCXX"] = "3.4.22";
            limit["CXXABI"] = "1.3.10"; limit["GCC"] = "4.8.0" }
    # Compares dotted versions field by field.
    function newer(v, w,   a, b, n, i) {
      n = split(v, a, "."); split(w, b, ".");
      if (length(b) > n) n = length(b);
      for (i = 1; i <= n; i++) {
        if (a[i] + 0 > b[i] + 0) return 1;
        if (a[i] + 0 < b[i] + 0) return 0;
      }
      return 0;
    }
    newer($2, limit[$1]) { print $1 "_" $2 " (at most " $1 "_" limit[$1] ")" }')
  [ -z "$too_new" ] || fail "needs $too_new"
  needed=$("$objdump" -p "$lib" | awk '/NEEDED/ {print $2}')
  echo "$needed" | grep -q '^libstdc++' && fail "needs the shared C++ runtime"
  echo "check_runtime: $lib needs at most $(echo "$versions" | grep '^GLIBC_' | sort -t_ -k2 -V | tail -1), no shared libstdc++"
  ;;
*.mexw64)
  dlls=$("$objdump" -p "$lib" | awk '/DLL Name:/ {print $3}')
  [ -n "$dlls" ] || fail "no DLL imports found"
  runtime=$(echo "$dlls" | grep -Ei '^lib(stdc\+\+|gcc|winpthread|gomp|ssp|quadmath|atomic|gfortran)' || true)
  [ -z "$runtime" ] || fail "needs the MinGW runtime DLL(s): $runtime"
  echo "check_runtime: $lib needs no MinGW runtime DLL ($(echo $dlls))"
  ;;
*) fail "neither a .mexa64 nor a .mexw64" ;;
esac
