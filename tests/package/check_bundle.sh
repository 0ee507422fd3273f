#!/bin/sh
# The MATLAB bundle: one folder holding exactly the two prebuilt plug-ins, the
# help file, the demo, README.md and LICENSE, each the same as the file it was
# made from, unpacked by an ordinary unzip; the Linux plug-in in it passes the
# binary-interface check.
# Usage: check_bundle.sh <bundle.zip> <source tree> <ovra_mex.mexa64> <ovra_mex.mexw64> <work folder>
set -e
zip="$1"
root="$2"
mexa64="$3"
mexw64="$4"
work="$5"
fail() { echo "check_bundle: $*" >&2; exit 1; }
command -v unzip >/dev/null 2>&1 || fail "unzip is missing (scripts/setup.sh installs it)"
[ -f "$zip" ] || fail "no bundle $zip"

rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work" || fail "unzip could not unpack $zip"
folder=$(basename "$zip" -matlab.zip)
[ "$(ls "$work")" = "$folder" ] || fail "the bundle does not unpack into the one folder $folder: $(ls "$work")"

expected="LICENSE
README.md
ovra_demo.m
ovra_mex.m
ovra_mex.mexa64
ovra_mex.mexw64"
found=$(cd "$work/$folder" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "the bundle holds
$found
instead of
$expected"

same() { cmp -s "$1" "$work/$folder/$2" || fail "$2 differs from $1"; }
same "$mexa64" ovra_mex.mexa64
same "$mexw64" ovra_mex.mexw64
same "$root/octave/ovra_mex.m" ovra_mex.m
same "$root/octave/ovra_demo.m" ovra_demo.m
same "$root/README.md" README.md
same "$root/LICENSE" LICENSE
[ -x "$work/$folder/ovra_mex.mexa64" ] || fail "ovra_mex.mexa64 is not executable"
sh "$root/tests/plugin/check_mexa64.sh" "$work/$folder/ovra_mex.mexa64" >/dev/null ||
  fail "ovra_mex.mexa64 does not pass tests/plugin/check_mexa64.sh"
echo "check_bundle: $zip holds $folder/ with both plug-ins, the help, the demo, README.md and LICENSE"
