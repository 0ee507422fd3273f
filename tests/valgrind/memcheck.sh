#!/bin/sh
# Runs a handful of calls of the Octave plug-in under valgrind's memcheck and
# fails on any error whose stack passes through the plug-in; Octave's own
# findings (its leaks at exit) are counted and left alone.
#   memcheck.sh VALGRIND OCTAVE_CLI SOURCE_DIR PLUGIN_DIR LOG_DIR
set -e
valgrind="$1"; octave="$2"; src="$3"; plugin_dir="$4"; log_dir="$5"
mkdir -p "$log_dir"
xml="$log_dir/memcheck.xml"

status=0
"$valgrind" --tool=memcheck --xml=yes --xml-file="$xml" --keep-debuginfo=yes \
  --leak-check=full --show-leak-kinds=definite,possible \
  --errors-for-leak-kinds=definite,possible --track-origins=yes \
  "$octave" --no-gui --norc --quiet --no-window-system --no-history \
  --eval "addpath('$src/octave/tests'); addpath('$src/octave'); addpath('$plugin_dir'); memcheck_calls" \
  || status=$?
[ "$status" -eq 0 ] || { echo "memcheck: the Octave calls failed (status $status)" >&2; exit 1; }

# One record per <error>: its kind, its first line of text and whether a frame
# lies in the plug-in (ovra_mex.mex, or a function of its sources).
awk '
  /<error>/ { inside = 1; ours = 0; kind = ""; what = ""; next }
  inside && /<kind>/ { kind = $0; gsub(/ *<\/?kind>/, "", kind) }
  inside && /<text>|<what>/ && what == "" { what = $0; gsub(/ *<\/?(text|what)>/, "", what) }
  inside && /<obj>.*ovra_mex[^<]*<\/obj>/ { ours = 1 }
  inside && /<file>(ovracore|myblas|mexutils|ovra_mex)\.cpp<\/file>/ { ours = 1 }
  /<\/error>/ {
    inside = 0; total++
    if (ours) { mine++; print "memcheck: in the plug-in: " kind ": " what }
  }
  END {
    printf "memcheck: %d error(s) reported, %d in the plug-in\n", total, mine
    exit mine > 0
  }' "$xml"
