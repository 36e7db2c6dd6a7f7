#!/usr/bin/env bash
# The C interface against the command line, in one run on the same bytes:
# cvx_encrypt_file and cvx_decrypt_file against corvexan e and d on one file
# (every core of the set), and the buffer and stream calls against the
# one-thread pass (corvexan pinned to one core) on the same core.
#
#   bash bench/capi_bench.sh [SIZE_MIB] [RUNS]
#
# CORES (default 2-14) is the set the file rows run on, ONE_CORE (default 3)
# the core of the one-thread rows. Works in $BENCH_DIR (default: a fresh
# directory under build/), files in the page cache. The file calls sync
# their result before they return and corvexan does not, so on a disk the
# sync's time is in their rows: BENCH_DIR=/dev/shm/... compares the passes
# alone. Not run by CI.
set -euo pipefail

size_mib=${1:-256}
runs=${2:-7}
cores=${CORES:-2-14}
one=${ONE_CORE:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
bin=$build/src/driver/corvexan
capi=$build/bench/capi_bench
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
if [[ ! -x $bin || ! -x $capi ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target corvexan capi_bench >/dev/null
fi
work=${BENCH_DIR:-$(mktemp -d "$root/build/capi-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((size_mib << 20)) /dev/urandom >big
"$bin" big e k >/dev/null || true  # corvexan always exits with 255
mv big.enc sealed

hyperfine -N --ignore-failure --runs "$runs" --warmup 2 --export-csv times.csv --style basic \
  -n "corvexan e" --prepare 'rm -f big.enc' "taskset -c $cores $bin big e k" \
  -n "cvx_encrypt_file" --prepare 'rm -f big.enc' "taskset -c $cores $capi file-e big" \
  -n "corvexan d" --prepare 'rm -f sealed.dec' "taskset -c $cores $bin sealed d k" \
  -n "cvx_decrypt_file" --prepare 'rm -f sealed.dec' "taskset -c $cores $capi file-d sealed" \
  -n "corvexan e on one core" --prepare 'rm -f big.enc' "taskset -c $one $bin big e k" \
  -n "corvexan d on one core" --prepare 'rm -f sealed.dec' "taskset -c $one $bin sealed d k" \
  >/dev/null

echo "$size_mib MiB; file rows on cores $cores, one-thread rows on core $one"
awk -F, -v mib="$size_mib" 'NR > 1 {
  printf "%-22s %8.3f s  %8.1f MB/s\n", $1, $2, mib * 1048576 / $2 / 1e6
}' times.csv
echo "in memory, on core $one (best of $runs):"
taskset -c "$one" "$capi" memory "$size_mib" "$runs"
