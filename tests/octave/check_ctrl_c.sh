#!/bin/sh
# Ctrl-C in the real Octave: an interactive octave-cli (commands on its
# standard input, as a user types them) runs a silent call of ovra_mex that
# would never end (maxiter 1e9, a tol it cannot reach) inside unwind_protect.
# After SIGINT the cleanup block must run within a second, with x finite and
# changed by the finished iterations; Octave must then be back at its prompt
# and run a second call.
# Usage: check_ctrl_c.sh <octave-cli> <folder of ovra_mex.mex>
set -u
octave="$1"
plugin_dir="$2"
dir=$(mktemp -d "${TMPDIR:-/tmp}/ovra_ctrl_c.XXXXXX") || exit 1
pid=""
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# An Octave that died early shows as a missing marker, not as SIGPIPE here.
trap '' PIPE
check=check_ctrl_c
. "$(dirname "$0")/ctrl_c_helpers.sh"

mkfifo "$dir/in" || exit 1
"$octave" --no-gui --norc --quiet --no-window-system --no-history --interactive \
  <"$dir/in" >"$dir/out" 2>&1 &
pid=$!
exec 3>"$dir/in"

cat >&3 <<OCT
addpath('$(q "$plugin_dir")');
randn('state', 1);  M = 30;  N = 40;  K = 5;
A = randn(M, N);  y = randn(M, K);  x = zeros(N, K);  e = zeros(M, K);
mi = 1 / (norm(A)^2 + 1);
unwind_protect
  fid = fopen('$(q "$dir")/started', 'w');  fprintf(fid, '%s\n', which('ovra_mex'));  fclose(fid);
  ovra_mex(A, y, x, e, false(0, 0), 0.01, 2 * ones(1, K), 1e9, -1, 'mterm', mi, false);
unwind_protect_cleanup
  fid = fopen('$(q "$dir")/cleanup', 'w');
  fprintf(fid, 'finite %d changed %d\n', all(isfinite([x(:); e(:)])), nnz(x) > 0);
  fclose(fid);
end_unwind_protect
OCT

wait_for "$dir/started" 60000 || fail "the long call did not start within 60 s"
sleep 0.5
[ -s "$dir/cleanup" ] && fail "the long call ended by itself"
start=$(now_ms)
kill -INT "$pid"
wait_for "$dir/cleanup" 10000 || fail "no cleanup within 10 s of SIGINT"
elapsed=$(($(now_ms) - start))
echo "check_ctrl_c: the cleanup ran $elapsed ms after SIGINT ($(cat "$dir/started"))"
[ "$elapsed" -lt 1000 ] || fail "the call took $elapsed ms to stop (at most 1000 allowed)"
grep -qx "finite 1 changed 1" "$dir/cleanup" || fail "cleanup saw: $(cat "$dir/cleanup")"

# Back at the prompt: the next command runs, and so does a second call.
cat >&3 <<OCT
x2 = zeros(N, K);  e2 = zeros(M, K);
ovra_mex(A, y, x2, e2, false(0, 0), 0.01, 2 * ones(1, K), 20, -1, 'mterm', mi, false);
fid = fopen('$(q "$dir")/after', 'w');  fprintf(fid, 'second call %d\n', nnz(x2) > 0);  fclose(fid);
exit(0);
OCT
exec 3>&-
wait_for "$dir/after" 30000 || fail "no prompt after the interrupt"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "octave-cli exited with $rc"
grep -qx "second call 1" "$dir/after" || fail "after the interrupt: $(cat "$dir/after")"
echo "check_ctrl_c: Octave returned to its prompt and ran the next call"
