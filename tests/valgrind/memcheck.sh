#!/bin/sh
# Runs a handful of calls of the Octave plug-in under valgrind's memcheck, then
# a call that Ctrl-C (SIGINT) ends, all in one interactive octave-cli, and
# fails on any error whose stack passes through the plug-in; Octave's own
# findings (its leaks at exit) are counted and left alone.
#   memcheck.sh VALGRIND OCTAVE_CLI SOURCE_DIR PLUGIN_DIR LOG_DIR
set -u
valgrind="$1"; octave="$2"; src="$3"; plugin_dir="$4"; log_dir="$5"
rm -rf "$log_dir" && mkdir -p "$log_dir" || exit 1
xml="$log_dir/memcheck.xml"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null' EXIT
trap '' PIPE
fail() {
  echo "memcheck: $*" >&2
  cat "$log_dir/out" >&2
  exit 1
}
# Waits up to 300 s for the file $1 (valgrind on a busy machine is slow).
wait_for() {
  i=0
  while [ ! -e "$1" ]; do
    [ "$i" -ge 3000 ] && return 1
    i=$((i + 1))
    sleep 0.1
  done
}
# Folder names reach Octave as Octave strings.
q() { printf "%s" "$1" | sed "s/'/''/g"; }

mkfifo "$log_dir/in" || exit 1
# One BLAS thread and fair scheduling: valgrind runs one thread at a time, and
# without these Octave's signal thread may wait tens of seconds for its turn.
OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 \
"$valgrind" --tool=memcheck --fair-sched=yes --xml=yes --xml-file="$xml" --keep-debuginfo=yes \
  --leak-check=full --show-leak-kinds=definite,possible \
  --errors-for-leak-kinds=definite,possible --track-origins=yes \
  "$octave" --no-gui --norc --quiet --no-window-system --no-history --interactive \
  <"$log_dir/in" >"$log_dir/out" 2>&1 &
pid=$!
exec 3>"$log_dir/in"
cat >&3 <<OCT
addpath('$(q "$src")/octave/tests'); addpath('$(q "$src")/octave'); addpath('$(q "$plugin_dir")');
memcheck_calls ();
memcheck_calls ('interrupt', '$(q "$log_dir")');
OCT
wait_for "$log_dir/started" || fail "the long call did not start"
sleep 1
kill -INT "$pid"
sent=$(date +%s)
wait_for "$log_dir/cleanup" || fail "no cleanup within 300 s of SIGINT"
echo "memcheck: the long call stopped $(($(date +%s) - sent)) s after SIGINT"
# An error in the closing tally leaves the rest of its line undone.
printf "memcheck_calls ('finish'); exit (0);\nexit (1);\n" >&3
exec 3>&-
wait "$pid"
status=$?
pid=""
cat "$log_dir/out"
[ "$status" -eq 0 ] || fail "the Octave calls failed (status $status)"

# One record per <error>: its kind, its first line of text and whether a frame
# lies in the plug-in (ovra_mex.mex, or a function of its sources).
sources=$(cd "$src" && ls core/*.cpp mex/*.cpp | sed 's|.*/||; s|\.cpp$||' | paste -sd '|' -)
awk -v sources="^ *<file>($sources)[.]cpp</file>" '
  /<error>/ { inside = 1; ours = 0; kind = ""; what = ""; next }
  inside && /<kind>/ { kind = $0; gsub(/ *<\/?kind>/, "", kind) }
  inside && /<text>|<what>/ && what == "" { what = $0; gsub(/ *<\/?(text|what)>/, "", what) }
  inside && /<obj>.*ovra_mex[^<]*<\/obj>/ { ours = 1 }
  inside && $0 ~ sources { ours = 1 }
  /<\/error>/ {
    inside = 0; total++
    if (ours) { mine++; print "memcheck: in the plug-in: " kind ": " what }
  }
  END {
    printf "memcheck: %d error(s) reported, %d in the plug-in\n", total, mine
    exit mine > 0
  }' "$xml"
