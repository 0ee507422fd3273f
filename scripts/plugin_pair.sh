# Sourced by scripts/golden.sh and bench/ab.sh with the caller's arguments
# BASE_REV [WORKTREE]: builds the Octave plug-in from BASE_REV (its files
# taken with git archive, once per commit) and from the work tree (its files
# as they are, uncommitted changes included), each in a folder of its own
# under $out, in Release as 'make build' does. The callers' trees stay as
# they are. Needs $root (the checkout of the caller) and $out; sets $sha,
# $work, $base_src, $base_plugins and $work_plugins (the folders holding
# ovra_mex.mex and the .m files beside it).
name=$(basename "$0")
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $name BASE_REV [WORKTREE]" >&2
  exit 2
fi
case "$1" in
  -*) echo "$name: BASE_REV may not start with '-': $1" >&2; exit 2 ;;
esac
work=$(cd "${2:-$root}" && pwd)
sha=$(git -C "$work" rev-parse --verify --quiet "$1^{commit}") ||
  { echo "$name: $1 is not a commit of $work" >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$out"

# Configures and builds the plug-in target of source tree $1 in $2; quiet
# unless it fails.
build_plugin() {
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DOVRA_TESTS=OFF -DOVRA_BENCH=OFF &&
         cmake --build "$2" -j "$jobs" --target ovra_mex_octave; } >"$2.log" 2>&1; then
    tail -n 30 "$2.log" >&2
    echo "$name: the build of $1 failed (log: $2.log)" >&2
    exit 2
  fi
}

base=$out/base-$sha
if [ ! -f "$base/src/CMakeLists.txt" ]; then
  rm -rf "$base"
  mkdir -p "$base/src.part"
  git -C "$work" archive "$sha" | tar -x -C "$base/src.part"
  mv "$base/src.part" "$base/src"
fi
build_plugin "$base/src" "$base/build"
# One build folder per work tree.
workbuild=$out/work-$(printf '%s' "$work" | cksum | cut -d' ' -f1)
build_plugin "$work" "$workbuild"
base_src=$base/src
base_plugins=$base/build/octave
work_plugins=$workbuild/octave
