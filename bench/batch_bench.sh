#!/usr/bin/env bash
# corvexan-batch against cp -r + sync on the same trees, in one run: on each
# file system given, on a copy of /usr/share/doc, a copy of /usr/include, a
# tree of many small files and one of a few large ones. Each command runs
# RUNS times, the order of the commands rotated from one round to the next
# (so none always runs first, or always after the same one); the best wall
# time of each is kept, with the largest peak memory (GNU time) of its runs.
#
#   [taskset -c 8-11] bash bench/batch_bench.sh [DIR...]
#
# Each DIR is where a scratch directory is made (its file system is the one
# measured); by default build/. Settings, from the environment:
#   RUNS=5          rounds of every command
#   SMALL_FILES=2000 SMALL_BYTES=4096   the tree of small files
#   LARGE_FILES=8 LARGE_MIB=256         the tree of large files
#   TREES="doc include small large"     which trees
#   LOOP=1          also a shell loop of corvexan, on the small tree (0: not)
# The trees are in the page cache (each is read once before it is timed).
# Every command's data is synced: corvexan-batch by its own syncfs, cp -r by
# a sync after it; the loop of corvexan leaves its results unsynced. Each
# result is decrypted once (untimed) and compared with its tree. Not run by CI.
set -euo pipefail

runs=${RUNS:-5}
small_files=${SMALL_FILES:-2000}
small_bytes=${SMALL_BYTES:-4096}
large_files=${LARGE_FILES:-8}
large_mib=${LARGE_MIB:-256}
trees=${TREES:-doc include small large}
loop=${LOOP:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/default/src/driver/corvexan
batch=$root/build/default/src/batch/corvexan-batch
if [[ ! -x $bin || ! -x $batch ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target corvexan corvexan-batch >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
(($# > 0)) || set -- "$root/build"

works=()
cleanup() { ((${#works[@]} == 0)) || rm -rf "${works[@]}"; }
trap cleanup EXIT

echo "cores: $(nproc) ($(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo '?')), load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs: $runs, the order rotated; best wall time, largest peak memory"

# time_of FILE COMMAND...: appends "seconds kib" to FILE: the wall time to
# the microsecond (GNU time gives hundredths), the peak memory from GNU time.
time_of() {
  local out=$1 start end kib
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $* : $(tail -3 "$work/err")" >&2; exit 1; }
  end=$EPOCHREALTIME
  kib=$(tail -1 "$work/time")
  awk -v a="$start" -v b="$end" -v k="$kib" 'BEGIN {printf "%.4f %d\n", b - a, k}' >>"$out"
}

# The commands, each run with its tree's source and a fresh output.
run_batch() {
  "$batch" encrypt -q -r --phrase-file "$work/phrase" -o "$2" "$1"
}
run_cp() { cp -r "$1" "$2" && sync; }
# The loop writes each result beside its input (corvexan's way): they are
# removed after it, untimed.
run_loop() {
  cd "$1" && for f in *.dat; do "$bin" "$f" e quilt || true; done
}
export -f run_batch run_cp run_loop
export batch bin

make_files() {
  local dir=$1 files=$2 bytes=$3 i
  mkdir -p "$dir"
  for ((i = 0; i < files; i++)); do
    head -c "$bytes" /dev/urandom >"$dir/f$i.dat"
  done
}

make_tree() {
  local name=$1 dir=$work/$1
  case $name in
    doc) cp -a /usr/share/doc "$dir" ;;
    include) cp -a /usr/include "$dir" ;;
    small) make_files "$dir" "$small_files" "$small_bytes" ;;
    large) make_files "$dir" "$large_files" $((large_mib << 20)) ;;
    *) echo "unknown tree $name" >&2; exit 1 ;;
  esac
  find "$dir" -type f -exec cat {} + >/dev/null
}

describe() {
  case $1 in
    doc) echo "/usr/share/doc ($(find "$work/doc" -type f | wc -l) files, $(du -sm "$work/doc" | cut -f1) MiB)" ;;
    include) echo "/usr/include ($(find "$work/include" -type f | wc -l) files, $(du -sm "$work/include" | cut -f1) MiB)" ;;
    small) echo "$small_files files of $small_bytes bytes" ;;
    large) echo "$large_files files of $large_mib MiB" ;;
  esac
}

# The batch's result, decrypted, is the tree again (links made again).
verify() {
  local src=$1 out=$2
  "$batch" decrypt -q -r --phrase-file "$work/phrase" -o "$work/back" "$out"
  diff -r --no-dereference "$src" "$work/back" >/dev/null ||
    { echo "the result of $src does not decrypt to it" >&2; exit 1; }
  rm -rf "$work/back"
}

summary=()
declare -A bests
for base in "$@"; do
  work=$(mktemp -d "$base/batch-bench.XXXXXX")
  works+=("$work")
  export work
  printf 'quilt\n' >"$work/phrase"
  chmod 600 "$work/phrase"
  fs="$(df -T "$work" | awk 'NR == 2 {print $2}') ($(df "$work" | awk 'NR == 2 {print $1}'), $base)"
  echo "== file system: $fs"
  for tree in $trees; do
    make_tree "$tree"
    tools=(batch cp)
    [[ $tree == small && $loop == 1 ]] && tools+=(loop)
    for tool in "${tools[@]}"; do : >"$work/$tool.times"; done
    for ((round = 0; round < runs; round++)); do
      n=${#tools[@]}
      for ((k = 0; k < n; k++)); do
        tool=${tools[$(((round + k) % n))]}
        rm -rf "$work/out"
        sync
        time_of "$work/$tool.times" bash -c "run_$tool \"\$1\" \"\$2\"" _ "$work/$tree" "$work/out"
        if [[ $tool == batch && $round == 0 ]]; then verify "$work/$tree" "$work/out"; fi
        if [[ $tool == loop ]]; then find "$work/$tree" -name '*.enc' -delete; fi
      done
    done
    rm -rf "$work/out"
    line="$(describe "$tree"), $fs:"
    for tool in "${tools[@]}"; do
      read -r best peak < <(sort -n "$work/$tool.times" | awk 'NR == 1 {b = $1} {if ($2 > p) p = $2} END {print b, p}')
      line+=$(printf '  %s %.3f s (%.1f MiB)' "$tool" "$best" "$(awk -v k="$peak" 'BEGIN {print k / 1024}')")
      bests[$tool]=$best
      echo "  $tool: $(tr '\n' ' ' <"$work/$tool.times" | awk '{s = ""; for (i = 1; i <= NF; i += 2) s = s $i " "; print s "s"}')"
    done
    line+=$(awk -v b="${bests[batch]}" -v c="${bests[cp]}" 'BEGIN {printf "  batch / (cp -r + sync) = %.2fx", b / c}')
    echo "$line"
    summary+=("$line")
    rm -rf "${work:?}/$tree"
  done
done
echo "== best of $runs"
printf '%s\n' "${summary[@]}"
