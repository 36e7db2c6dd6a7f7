#!/usr/bin/env bash
# End-to-end timings of corvexan against cp on one file system, with the
# files in the page cache, and corvexan's peak memory.
#
#   bash bench/compare.sh [SIZE_MIB] [RUNS]
#
# Builds the release binary if needed, works in $BENCH_DIR (default: a fresh
# directory under build/), and installs hyperfine and GNU time when absent.
set -euo pipefail

size_mib=${1:-1024}
runs=${2:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/default/src/driver/corvexan

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
if [[ ! -x $bin ]]; then
  cmake --preset default >/dev/null && cmake --build --preset default --target corvexan >/dev/null
fi

dir=${BENCH_DIR:-$root/build/bench-e2e}
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
head -c $((size_mib << 20)) /dev/urandom >big
"$bin" big e k >/dev/null || true  # corvexan always exits with 255
cp big.enc sealed
cp big plain

hyperfine --ignore-failure --runs "$runs" --warmup 1 --export-csv times.csv --style basic \
  -n cp --prepare 'rm -f copy' "cp big copy" \
  -n encrypt --prepare 'rm -f big.enc' "$bin big e k" \
  -n decrypt --prepare 'rm -f sealed.dec' "$bin sealed d k" \
  -n 'encrypt in place (ew)' --prepare 'rm -f work; cp plain work; sync' "$bin work ew k" \
  >hyperfine.log

echo
echo "| command | median s | ratio to cp |"
echo "|---|---|---|"
awk -F, 'NR == 1 { next }
         { name[NR] = $1; median[NR] = $4; if ($1 == "cp") base = $4 }
         END { for (i = 2; i <= NR; ++i)
                 printf "| %s | %.3f | %.2fx |\n", name[i], median[i], median[i] / base }' times.csv

peak() { { /usr/bin/time -f '%M' "$@" >/dev/null || true; } 2>&1 | tail -1; }
rm -f big.enc sealed.dec
echo
echo "| run | peak RSS KiB |"
echo "|---|---|"
echo "| encrypt ${size_mib} MiB | $(peak "$bin" big e k) |"
echo "| decrypt ${size_mib} MiB | $(peak "$bin" sealed d k) |"
head -c $((1536 << 20)) /dev/urandom >large
echo "| encrypt 1536 MiB | $(peak "$bin" large e k) |"
rm -f large large.enc
# A crafted container with a 4 GiB sparse body announcing the largest length.
rm -f sparse.dec
printf '\xff\xff\xff\x7f' >sparse && truncate -s $((4 << 30)) sparse
echo "| decrypt 4 GiB sparse container | $(peak "$bin" sparse d k) |"
rm -f big copy plain work sealed sealed.dec sparse sparse.dec big.enc
