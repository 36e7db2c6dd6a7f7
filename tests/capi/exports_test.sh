#!/bin/sh
# The shared library's exported symbols are exactly the functions corvexan.h
# declares and nothing else: on ELF each under the version node CORVEXAN_1,
# in a DLL by name in its export table.
#
#   exports_test.sh LIBRARY CORVEXAN_H [OBJDUMP]   (OBJDUMP: for a DLL)
set -eu
declared=$(sed -n 's/^CVX_API [^(]*[ *]\(cvx_[a-z_]*\)(.*/\1/p' "$2" | sort)
if [ $# -ge 3 ]; then
  exported=$("$3" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  expected=$declared
else
  exported=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
  expected=$( (printf 'CORVEXAN_1\n'; printf '%s\n' "$declared" | sed 's/$/@@CORVEXAN_1/') | sort)
fi
if [ -z "$declared" ] || [ "$exported" != "$expected" ]; then
  echo "exported:" >&2
  printf '%s\n' "$exported" >&2
  echo "declared in the header:" >&2
  printf '%s\n' "$expected" >&2
  exit 1
fi
