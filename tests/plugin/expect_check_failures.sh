#!/bin/sh
# Runs a check script on a file that it must refuse, and passes when the
# check fails and names every one of the given faults.
# Usage: expect_check_failures.sh <check script> <file> <fault>...
check="$1"
file="$2"
shift 2
out=$(sh "$check" "$file" 2>&1) && {
  echo "expect_check_failures: $check accepted $file:" >&2
  echo "$out" >&2
  exit 1
}
echo "$out"
for fault in "$@"; do
  echo "$out" | grep -qF -- "$fault" || {
    echo "expect_check_failures: $check did not report: $fault" >&2
    exit 1
  }
done
echo "expect_check_failures: $check refused $file for all $# faults"
