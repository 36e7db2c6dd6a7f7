#!/bin/sh
# Fails when a library archive defines writable data (.data, .bss or
# thread-local storage) beyond the few objects listed below: the libraries
# keep no mutable state of their own, so any such object is a fault.
# Usage: writable_data.sh OBJDUMP ARCHIVE...
objdump=$1
shift
# Each is immutable once a thread-safe one-time initialisation has set it,
# or is per-thread scratch wiped on every call:
#   guard variable for ...    the one-time initialisation's own flags;
#   DW.ref....                the compiler's references for exception
#                             handling, set once by the loader;
#   clear_vector_registers()::units, pass_workers()::measured,
#   supported_paths()::paths, best_path()::best
#                             what the CPU and OS offer, found once;
#   cipher_blocks<...>::k     a kernel's broadcast key schedule, per thread,
#                             kept off small stacks and wiped after each call.
allowed='^(guard variable for .*|DW\.ref\..*|.*::clear_vector_registers\(\)::units|.*::pass_workers\(\)::measured|.*::supported_paths\(\)::paths|.*::best_path\(\)::best|.*::cipher_blocks<.*>\(.*\)::k)$'
found=0
for archive in "$@"; do
  "$objdump" -t -C "$archive" >"${TMPDIR:-/tmp}/writable_data.$$" || exit 1
  writable=$(awk -F'\t' '
    NF >= 2 {
      n = split($1, head, " "); section = head[n]
      name = $2; sub(/^[0-9a-fA-F]+ +/, "", name); sub(/^\.hidden +/, "", name)
      if (section !~ /^\.(data|bss|tdata|tbss)(\.|$)/ || section ~ /^\.data\.rel\.ro/) next
      if (name == section || name == "") next
      print name
    }' "${TMPDIR:-/tmp}/writable_data.$$" | grep -Ev "$allowed")
  rm -f "${TMPDIR:-/tmp}/writable_data.$$"
  if [ -n "$writable" ]; then
    printf '%s: writable data a library must not keep:\n%s\n' "$archive" "$writable"
    found=1
  fi
done
exit $found
