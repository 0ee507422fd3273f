#!/bin/sh
# The MATLAB bundle: one folder holding exactly the two prebuilt plug-ins,
# ovra, the help file, the demo, Contents.m, resources/functionSignatures.json,
# a README for MATLAB users, NEWS, CITATION and LICENSE, each the same as the
# file it was made from or filled in with this version, unpacked by an
# ordinary unzip; the Linux plug-in in it passes the binary-interface check.
# With an octave-cli given, 'help' on the folder shows Contents.m there.
# Usage: check_bundle.sh <bundle.zip> <source tree> <ovra_mex.mexa64> <ovra_mex.mexw64> <work folder> [octave-cli]
set -e
zip="$1"
root="$2"
mexa64="$3"
mexw64="$4"
work="$5"
octave="$6"
fail() { echo "check_bundle: $*" >&2; exit 1; }
command -v unzip >/dev/null 2>&1 || fail "unzip is missing (scripts/setup.sh installs it)"
[ -f "$zip" ] || fail "no bundle $zip"
version=$(cat "$root/VERSION")

rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work" || fail "unzip could not unpack $zip"
folder=$(basename "$zip" -matlab.zip)
[ "$folder" = "ovra_mex-$version" ] || fail "the bundle $zip is not of version $version"
[ "$(ls "$work")" = "$folder" ] || fail "the bundle does not unpack into the one folder $folder: $(ls "$work")"
dir="$work/$folder"

expected="CITATION
Contents.m
LICENSE
NEWS
README.md
ovra.m
ovra_blocks.m
ovra_demo.m
ovra_mex.m
ovra_mex.mexa64
ovra_mex.mexw64
resources
resources/functionSignatures.json"
found=$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "the bundle holds
$found
instead of
$expected"

same() { cmp -s "$1" "$dir/$2" || fail "$2 differs from $1"; }
same "$mexa64" ovra_mex.mexa64
same "$mexw64" ovra_mex.mexw64
same "$root/octave/ovra.m" ovra.m
same "$root/octave/ovra_blocks.m" ovra_blocks.m
same "$root/octave/ovra_mex.m" ovra_mex.m
same "$root/octave/ovra_demo.m" ovra_demo.m
same "$root/octave/matlab/functionSignatures.json" resources/functionSignatures.json
same "$root/NEWS" NEWS
same "$root/LICENSE" LICENSE
[ -x "$dir/ovra_mex.mexa64" ] || fail "ovra_mex.mexa64 is not executable"
sh "$root/tests/plugin/check_mexa64.sh" "$dir/ovra_mex.mexa64" >/dev/null ||
  fail "ovra_mex.mexa64 does not pass tests/plugin/check_mexa64.sh"

# The files filled in: every placeholder replaced, this version named.
for f in Contents.m README.md CITATION; do
  ! grep -q '@[A-Z_]*@' "$dir/$f" || fail "$f keeps a placeholder: $(grep '@[A-Z_]*@' "$dir/$f")"
  grep -q "$version" "$dir/$f" || fail "$f does not name version $version"
done
# MATLAB's ver: the toolbox's name on line 1, "Version <v> dd-Mmm-yyyy" on line 2.
head -n 1 "$dir/Contents.m" | grep -q '^% ovra_mex: ' || fail "Contents.m line 1: $(head -n 1 "$dir/Contents.m")"
sed -n 2p "$dir/Contents.m" | grep -Eq "^% Version $version [0-3][0-9]-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{4}\$" \
  || fail "Contents.m line 2: $(sed -n 2p "$dir/Contents.m")"
for m in ovra ovra_mex ovra_demo ovra_blocks; do
  grep -q "^%   $m " "$dir/Contents.m" || fail "Contents.m does not list $m"
done
# The README is for MATLAB users, not the developers' one.
! cmp -s "$root/README.md" "$dir/README.md" || fail "README.md is the developers' README"
! grep -Eqi 'sanitiz|fuzz|valgrind|cmake' "$dir/README.md" || fail "README.md speaks of the developers' tools"
for s in "unzip('ovra_mex-$version-matlab.zip')" "addpath" "help ovra" "help ovra_mex" "ovra_demo"; do
  grep -qF "$s" "$dir/README.md" || fail "README.md does not say $s"
done
# The glibc it names is the one check_runtime.sh holds the plug-in to.
named=$(grep -Eo 'glibc [0-9]+\.[0-9]+' "$dir/README.md" | sort -u)
[ "$named" = "glibc 2.12" ] || fail "README.md names '$named', but the plug-in needs glibc 2.12"
grep -q '@Misc{ovra' "$dir/CITATION" || fail "CITATION holds no BibTeX entry"

if [ -n "$octave" ]; then
  shown=$("$octave" --no-gui --norc --quiet --no-window-system --no-history \
          --eval "help('$dir')" 2>&1) || fail "help on the folder failed: $shown"
  echo "$shown" | grep -q "Version $version" || fail "help on the folder shows
$shown"
fi
echo "check_bundle: $zip holds $folder/ with both plug-ins, ovra, the help, the demo and the files for MATLAB users"
