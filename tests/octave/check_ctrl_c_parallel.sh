#!/bin/sh
# Ctrl-C in a parallel run of ovra: an interactive octave-cli on a terminal
# (a pty that script makes) runs ovra(..., 'Parallel', 2) on blocks that
# would never end, inside try/catch inside unwind_protect. The interrupt
# comes as a terminal's Ctrl-C ('terminal': the pty's ^C, SIGINT to Octave
# and its children, the pty's foreground process group) or as SIGINT to
# Octave alone ('parent'). The call must end as any call ends on Ctrl-C: the
# cleanup block runs within 2 s and the catch block does not; both children
# are gone; the caller's variable and environment are as they were; Octave is
# back at its prompt and the next parallel call runs.
# Usage: check_ctrl_c_parallel.sh <octave-cli> <folder of ovra.m and ovra_mex> terminal|parent
set -u
octave="$1"
code_dir="$2"
mode="$3"
dir=$(mktemp -d "${TMPDIR:-/tmp}/ovra_ctrl_c_parallel.XXXXXX") || exit 1
spid=""
opid=""
cleanup() {
  exec 3>&- 2>/dev/null
  # Octave leads its own process group, which its children share.
  [ -n "$opid" ] && kill -s KILL -- "-$opid" 2>/dev/null
  [ -n "$spid" ] && kill -s KILL "$spid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
trap '' PIPE
check="check_ctrl_c_parallel ($mode)"
. "$(dirname "$0")/ctrl_c_helpers.sh"
# The children that have entered the solver, as their notes name them.
running() { ls "$dir" | sed -n 's/^running\.//p'; }
# Whether process $1 still computes: it exists and is no zombie.
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/^.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The fixture: note.m writes a one-line note; ovra_mex.m, ahead on the path,
# notes each process that enters the solver, then runs it.
cp "$code_dir/ovra_mex.mex" "$dir/ovra_mex_solver.mex" || exit 1
cat >"$dir/note.m" <<OCT
function note (name, text)
  fid = fopen (fullfile ('$(q "$dir")', name), 'w');  fprintf (fid, '%s\n', text);  fclose (fid);
endfunction
OCT
cat >"$dir/ovra_mex.m" <<OCT
function varargout = ovra_mex (varargin)
  note (sprintf ('running.%d', getpid ()), 'in the solver');
  [varargout{1:max (1, nargout)}] = ovra_mex_solver (varargin{:});
endfunction
OCT

mkfifo "$dir/in" || exit 1
script -q -e -f -c "exec '$(printf "%s" "$octave" | sed "s/'/'\\\\''/g")' --no-gui --norc --quiet --no-window-system --no-history --interactive" /dev/null \
  <"$dir/in" >"$dir/out" 2>&1 &
spid=$!
exec 3>"$dir/in"

cat >&3 <<OCT
addpath ('$(q "$code_dir")');  addpath ('$(q "$dir")');  pkg load parallel
randn ('state', 1);  A = randn (30, 40);  y = randn (30, 16);
x = 'before';  setenv ('OPENBLAS_NUM_THREADS', '3');  note ('pid', sprintf ('%d', getpid ()));
unwind_protect, try, [x, e, info] = ovra (A, y, 'Lambda1', 0.01, 'Count', 2, 'Parallel', 2, 'BlockSize', 4, 'MaxIter', 2e9, 'RelTol', 0, 'Method', 'plain');  note ('returned', 'yes');  catch err, note ('caught', err.identifier);  end, unwind_protect_cleanup, note ('cleanup', 'ran');  end_unwind_protect
OCT

wait_for "$dir/pid" 60000 || fail "Octave did not start within 60 s"
opid=$(cat "$dir/pid")
until_ms=$(($(now_ms) + 60000))
while [ "$(running | wc -l)" -lt 2 ]; do
  [ "$(now_ms)" -ge "$until_ms" ] && fail "two children did not enter the solver within 60 s"
  sleep 0.05
done
children=$(running)
sleep 0.5
[ -s "$dir/cleanup" ] && fail "the parallel call ended by itself"

start=$(now_ms)
case "$mode" in
  terminal) printf '\003' >&3 ;;
  parent) kill -INT "$opid" ;;
  *) fail "unknown mode" ;;
esac
wait_for "$dir/cleanup" 20000 || fail "the call did not end within 20 s of SIGINT"
elapsed=$(($(now_ms) - start))
echo "$check: the call ended $elapsed ms after SIGINT"
[ -s "$dir/caught" ] && fail "try/catch took the interrupt for an error: $(cat "$dir/caught")"
[ -s "$dir/returned" ] && fail "the call returned as if it had finished"
[ "$elapsed" -lt 2000 ] || fail "the call took $elapsed ms to end (at most 2000 allowed)"
until_ms=$(($(now_ms) + 2000))
for c in $children; do
  while alive "$c"; do
    [ "$(now_ms)" -ge "$until_ms" ] && fail "child $c still runs 2 s after the call ended"
    sleep 0.01
  done
done

# Back at the prompt with the caller's x and environment; a new call runs on
# new children.
rm -f "$dir"/running.*
cat >&3 <<OCT
[~, ~, info] = ovra (A, y, 'Lambda1', 0.01, 'Count', 2, 'Parallel', 2, 'BlockSize', 4, 'MaxIter', 5, 'Start', 'zero');
note ('after', sprintf ('x %s threads %s iterations %d', x, getenv ('OPENBLAS_NUM_THREADS'), info.iterations));
parcellfun_set_nproc (0);  exit (0);
OCT
exec 3>&-
wait_for "$dir/after" 60000 || fail "no prompt after the interrupt"
grep -qx "x before threads 3 iterations 20" "$dir/after" || fail "after the interrupt: $(cat "$dir/after")"
wait "$spid"
rc=$?
spid=""
[ "$rc" -eq 0 ] || fail "script (octave-cli) exited with $rc"
opid=""
echo "$check: back at the prompt, children gone, x and the environment kept"
