#!/usr/bin/env bash
# corvexan-batch against a shell loop of corvexan and against cp -r + sync,
# on a tree of many small files and on one of a few large ones, in one run
# on this machine's disk, with each tool's peak memory (GNU time).
#
#   bash bench/batch_bench.sh [SMALL_FILES] [LARGE_FILES] [LARGE_MIB]
#
# Defaults: 10000 files of 4 KiB, and 8 files of 256 MiB. Works in
# $BENCH_DIR (default: a fresh directory under build/), with the files in
# the page cache (each tree is read once before it is timed). Not run by CI.
set -euo pipefail

small_files=${1:-10000}
large_files=${2:-8}
large_mib=${3:-256}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/default/src/driver/corvexan
batch=$root/build/default/src/batch/corvexan-batch
if [[ ! -x $bin || ! -x $batch ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target corvexan corvexan-batch >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
work=${BENCH_DIR:-$(mktemp -d "$root/build/batch-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
printf 'quilt\n' >"$work/phrase"

echo "file system: $(df -T "$work" | awk 'NR == 2 {print $2}') ($(df "$work" | awk 'NR == 2 {print $1}'))"
echo "cores: $(nproc)"

# time_of LABEL COMMAND...: wall seconds and peak resident set, one line.
time_of() {
  local label=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "$label failed: $(tail -3 "$work/err")" >&2; exit 1; }
  read -r seconds kib <"$work/time"
  printf '%-28s %8.2f s %8d KiB peak\n' "$label" "$seconds" "$kib"
  eval "t_${label//[^a-z]/_}=$seconds"
}

make_tree() {
  local dir=$1 files=$2 bytes=$3 i
  mkdir -p "$dir"
  for ((i = 0; i < files; i++)); do
    head -c "$bytes" /dev/urandom >"$dir/f$i.dat"
  done
  cat "$dir"/* >/dev/null
}

run_tree() {
  local name=$1 files=$2 bytes=$3
  echo "== $name: $files files of $bytes bytes"
  make_tree "$work/$name" "$files" "$bytes"
  time_of "batch $name" "$batch" encrypt -q -r --phrase-file "$work/phrase" -o "$work/$name.out" \
    "$work/$name"
  time_of "loop $name" bash -c 'cd "$1" && for f in *; do "$2" "$f" e quilt || true; done' _ \
    "$work/$name" "$bin"
  time_of "cp $name" bash -c 'cp -r "$1" "$2" && sync' _ "$work/$name" "$work/$name.copy"
  for f in "$work/$name"/f0.dat; do
    cmp "$work/$name.out/f0.enc" "$work/$name/f0.enc" || { echo "results differ" >&2; exit 1; }
  done
  rm -rf "$work/$name" "$work/$name.out" "$work/$name.copy"
}

run_tree small "$small_files" 4096
awk -v b="$t_batch_small" -v l="$t_loop_small" -v c="$t_cp_small" \
  'BEGIN {printf "small: loop / batch = %.1fx, batch / (cp -r + sync) = %.2fx\n", l / b, b / c}'
run_tree large "$large_files" $((large_mib << 20))
awk -v b="$t_batch_large" -v l="$t_loop_large" -v c="$t_cp_large" \
  'BEGIN {printf "large: loop / batch = %.1fx, batch / (cp -r + sync) = %.2fx\n", l / b, b / c}'
