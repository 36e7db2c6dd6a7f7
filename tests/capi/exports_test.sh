#!/bin/sh
# The shared library's exported symbols are exactly the functions corvexan.h
# declares, each under the version node CORVEXAN_1, and nothing else.
#
#   exports_test.sh LIBCORVEXAN_SO CORVEXAN_H
set -eu
exported=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
declared=$(sed -n 's/^CVX_API [^(]*[ *]\(cvx_[a-z_]*\)(.*/\1/p' "$2" | sort)
expected=$( (printf 'CORVEXAN_1\n'; printf '%s\n' "$declared" | sed 's/$/@@CORVEXAN_1/') | sort)
if [ -z "$declared" ] || [ "$exported" != "$expected" ]; then
  echo "exported:" >&2
  printf '%s\n' "$exported" >&2
  echo "declared in the header:" >&2
  printf '%s\n' "$expected" >&2
  exit 1
fi
