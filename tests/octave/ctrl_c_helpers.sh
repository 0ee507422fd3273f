# Helpers of the Ctrl-C checks, sourced with $check (the check's name) and
# $dir (its folder, holding Octave's output in out) set.

# Ends the check with a message and Octave's output.
fail() {
  echo "$check: $*" >&2
  echo "--- octave output:" >&2
  cat "$dir/out" >&2
  exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits up to $2 milliseconds for the file $1 to have content.
wait_for() {
  until_ms=$(($(now_ms) + $2))
  while [ ! -s "$1" ]; do
    [ "$(now_ms)" -ge "$until_ms" ] && return 1
    sleep 0.01
  done
  return 0
}
# Octave quotes: folder names are passed as Octave strings.
q() { printf "%s" "$1" | sed "s/'/''/g"; }
