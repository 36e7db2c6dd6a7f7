#!/usr/bin/env bash
# End-to-end timings of corvexan against cp on one file system, with the
# files in the page cache, and corvexan's peak memory.
#
#   bash bench/compare.sh [SIZE_MIB] [RUNS]
#
# Builds the release binary if needed, works in $BENCH_DIR (default: a fresh
# directory under build/), and installs hyperfine and GNU time when absent.
# Encryption and decryption run unpinned and pinned to 1, 2 and 4 cores
# (taskset), against cp and, for scale, dd with 256 KiB blocks (a user-space
# copy with no cipher). BASELINE=/path/to/corvexan adds rows for another
# build, pinned to one core, to compare one cipher thread with it.
set -euo pipefail

size_mib=${1:-1024}
runs=${2:-7}
small_files=1000
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/default/src/driver/corvexan
baseline=${BASELINE:-}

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
mkdir small
for i in $(seq $small_files); do head -c 4096 /dev/urandom >"small/f$i.txt"; done

cores=$(nproc)
pinned=()
for n in 1 2 4; do
  ((n <= cores)) || continue
  set=$(seq -s, 0 $((n - 1)))
  pinned+=(-n "encrypt on $n core(s)" --prepare 'rm -f big.enc' "taskset -c $set $bin big e k")
  pinned+=(-n "decrypt on $n core(s)" --prepare 'rm -f sealed.dec' "taskset -c $set $bin sealed d k")
  # Right beside the one-core rows, so both see the same machine.
  if [[ -n $baseline && $n == 1 ]]; then
    pinned+=(-n "baseline encrypt on 1 core" --prepare 'rm -f big.enc' "taskset -c 0 $baseline big e k")
    pinned+=(-n "baseline decrypt on 1 core" --prepare 'rm -f sealed.dec' "taskset -c 0 $baseline sealed d k")
  fi
done

hyperfine --ignore-failure --runs "$runs" --warmup 1 --export-csv times.csv --style basic \
  -n cp --prepare 'rm -f copy' "cp big copy" \
  -n 'dd bs=256K' --prepare 'rm -f copy' "dd if=big of=copy bs=256K status=none" \
  -n encrypt --prepare 'rm -f big.enc' "$bin big e k" \
  -n decrypt --prepare 'rm -f sealed.dec' "$bin sealed d k" \
  "${pinned[@]}" \
  -n 'encrypt in place (ew)' --prepare 'rm -f work; cp plain work; sync' "$bin work ew k" \
  >hyperfine.log

# Start-up: one run per small file, against one cp per file.
hyperfine --ignore-failure --runs "$runs" --warmup 1 --export-csv small.csv --style basic \
  -n "cp $small_files x 4 KiB" --prepare 'rm -f small/*.copy' \
  "for f in small/*.txt; do cp \$f \$f.copy; done" \
  -n "encrypt $small_files x 4 KiB" --prepare 'rm -f small/*.enc' \
  "for f in small/*.txt; do $bin \$f e k >/dev/null; done" \
  >>hyperfine.log

echo
echo "| command | median s | ratio to cp |"
echo "|---|---|---|"
ratios() {
  awk -F, -v base_name="$2" 'NR == 1 { next }
       { name[NR] = $1; median[NR] = $4; if ($1 == base_name) base = $4 }
       END { for (i = 2; i <= NR; ++i)
               printf "| %s | %.3f | %.2fx |\n", name[i], median[i], median[i] / base }' "$1"
}
ratios times.csv cp
ratios small.csv "cp $small_files x 4 KiB"

peak() { { /usr/bin/time -f '%M' "$@" >/dev/null || true; } 2>&1 | tail -1; }
rm -f big.enc sealed.dec
echo
echo "| run | peak RSS KiB |"
echo "|---|---|"
echo "| encrypt ${size_mib} MiB | $(peak "$bin" big e k) |"
echo "| decrypt ${size_mib} MiB | $(peak "$bin" sealed d k) |"
# A crafted container with a 4 GiB sparse body announcing the largest length.
rm -f sparse.dec
printf '\xff\xff\xff\x7f' >sparse && truncate -s $((4 << 30)) sparse
echo "| decrypt 4 GiB sparse container | $(peak "$bin" sparse d k) |"
rm -rf big copy plain work sealed sealed.dec sparse sparse.dec big.enc small
