#!/usr/bin/env bash
# Builds the fuzz targets with the "fuzz" preset, generates a small seed
# corpus for each, runs all targets side by side for SECONDS each and prints
# the executions per target. Exits non-zero when a target found a fault; the
# input that shows it is left in the artifacts directory.
#
# Usage: fuzz/run.sh SECONDS [TARGET...]
#   FUZZ_BUILD_DIR  build directory (default: build/fuzz)
#   FUZZ_JOBS       parallel build jobs (default: 4)
set -euo pipefail

usage="usage: fuzz/run.sh SECONDS [TARGET...]"
seconds=${1:?$usage}
shift
[[ $seconds =~ ^[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }
targets=("$@")
((${#targets[@]})) || targets=(decipher_fuzz roundtrip_fuzz cmdline_fuzz blocks_fuzz)

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j "${FUZZ_JOBS:-4}"

work=$build/fuzz-run
rm -rf "$work/seeds" "$work/tmp"
mkdir -p "$work/artifacts"

random() { head -c "$1" /dev/urandom; }

# Containers made by the binary itself under the pass phrase the decryption
# target uses, whole, truncated and with an edited length field.
seed_decipher() {
  local dir=$1 scratch n
  scratch=$(mktemp -d)
  for n in 0 7 8 9 100 1000; do
    random "$n" >"$scratch/p$n.txt"
    (cd "$scratch" && "$build/src/driver/corvexan" "p$n.txt" e fuzz >/dev/null) || true
    cp "$scratch/p$n.enc" "$dir/container-$n"
  done
  head -c 3 "$scratch/p100.enc" >"$dir/short-field"
  head -c 15 "$scratch/p100.enc" >"$dir/partial-block"
  head -c 101 "$scratch/p100.enc" >"$dir/odd-body"
  { printf '\003\000\000\000'; tail -c +5 "$scratch/p9.enc"; } >"$dir/edited-length"
  { printf '\377\377\377\377'; tail -c +5 "$scratch/p9.enc"; } >"$dir/negative-length"
  rm -rf "$scratch"
}

# 16 key bytes, then the plain file.
seed_roundtrip() {
  local n
  for n in 0 1 9 100 1000; do random $((16 + n)) >"$1/plain-$n"; done
}

# Argument words separated by NUL bytes, run in a directory holding a.txt,
# b.enc and c.bin.
seed_cmdline() {
  local i=0 words
  for words in 'a.txt\0e\0fuzz' 'c.bin\0d\0fuzz' 'b.enc\0d\0fuzz' 'b.enc\0e\0fuzz' \
    'a.txt\0ew\0a-long-pass-phrase' 'c.bin\0dw\0fuzz' 'a.txt\0\0e\0k' 'a.txt\0x\0k' \
    'missing.txt\0e\0k' '../dir.x/..name.tar\0d\0\377\200' '...\0e\0k' 'a\0b\0c\0d'; do
    printf "$words" >"$1/words-$((i++))"
  done
}

# 16 key bytes, an option byte, then whole blocks.
seed_blocks() {
  local n
  for n in 0 1 4 33 100; do random $((17 + 8 * n)) >"$1/blocks-$n"; done
}

pids=()
for t in "${targets[@]}"; do
  [[ -x $build/fuzz/$t ]] || { echo "no fuzz target $t" >&2; exit 2; }
  mkdir -p "$work/seeds/$t" "$work/corpus/$t" "$work/tmp/$t"
  "seed_${t%_fuzz}" "$work/seeds/$t"
  # TMPDIR keeps the command-line target's scratch directories in the build tree.
  TMPDIR=$work/tmp/$t "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$t-" \
    "$work/corpus/$t" "$work/seeds/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  log=$work/$t.log
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  printf '%-16s %10s executions %8s execs/s  ' "$t" "${execs:-?}" "${rate:-?}"
  if ((status == 0)); then
    echo "no faults"
  else
    echo "FAULT (exit $status), log: $log"
    grep -E 'property violated|ERROR|SUMMARY|Test unit written' "$log" || tail -n 20 "$log"
    failed=1
  fi
done
exit "$failed"
