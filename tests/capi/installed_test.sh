#!/bin/sh
# Installs the build into a scratch prefix and builds the C tests and the
# example against what was installed, as another program would: with
# pkg-config (shared, then static) and with find_package. Runs each.
#
#   installed_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name corvexan.pc)
export PKG_CONFIG_PATH="${pc%/*}"
version=$(pkg-config --modversion corvexan)
libdir=$(pkg-config --variable=libdir corvexan)
cli=$prefix/bin/corvexan
tests=$source/tests/capi/c
flags="-std=c99 -Wall -Wextra -Werror -pedantic"
cc=${CC:-cc}

# The C tests, built one way, each run in a fresh scratch directory: the
# interface's bytes, then the file calls beside the input and over it, and
# over it on tmpfs (the exchange of names) where /dev/shm is one.
run() {
  mkdir "$scratch/run"
  "$1/interface_test" "$cli" "$scratch/run" "$version"
  "$1/files_test" "$cli" "$scratch/run" plain
  "$1/files_test" "$cli" "$scratch/run" overwrite
  rm -rf "$scratch/run"
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && shm=$(mktemp -d /dev/shm/corvexan-XXXXXX); then
    "$1/files_test" "$cli" "$shm" overwrite || { rm -rf "$shm"; return 1; }
    rm -rf "$shm"
  fi
}

# Builds the C tests into $1 with the compiler and the flags after it.
build() {
  out=$1
  shift
  mkdir -p "$out"
  for test in interface_test files_test; do
    # shellcheck disable=SC2086
    $cc $flags -o "$out/$test" "$tests/$test.c" "$tests/check.c" "$@"
  done
}

# pkg-config, against the shared library.
# shellcheck disable=SC2046
build "$scratch/shared" $(pkg-config --cflags --libs corvexan)
LD_LIBRARY_PATH=$libdir run "$scratch/shared"
# Linked with the shared library, never a copy of its code.
if ! readelf -d "$scratch/shared/interface_test" | grep -q 'NEEDED.*libcorvexan\.so\.1'; then
  echo "the shared build does not load libcorvexan.so.1" >&2
  exit 1
fi

# pkg-config --static, against the static library alone.
# shellcheck disable=SC2046
build "$scratch/static" -static $(pkg-config --static --cflags --libs corvexan)
run "$scratch/static"

# find_package, for the tests and the example.
for project in "$tests" "$source/examples"; do
  out=$scratch/cmake-${project##*/}
  cmake -S "$project" -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out" >/dev/null
done
LD_LIBRARY_PATH=$libdir run "$scratch/cmake-c"

# The example's container is corvexan's.
printf 'the example encrypts this\n' >"$scratch/note.txt"
LD_LIBRARY_PATH=$libdir "$scratch/cmake-examples/encrypt" "$scratch/note.txt" "$scratch/by-example" quilt
(cd "$scratch" && "$cli" note.txt e quilt >/dev/null) || [ $? -eq 255 ]
cmp "$scratch/by-example" "$scratch/note.enc"
# The manual's example, as a reader would copy it, builds and runs.
sed -n '/^\.SH EXAMPLES/,/^\.fi/p' "$prefix/share/man/man3/corvexan.3" | sed '1,2d;$d' |
  sed 's/\\e/\\/g' >"$scratch/manual_example.c"
# shellcheck disable=SC2046,SC2086
$cc $flags -o "$scratch/manual_example" "$scratch/manual_example.c" $(pkg-config --cflags --libs corvexan)
[ "$(LD_LIBRARY_PATH=$libdir "$scratch/manual_example")" = "14 bytes, fill 1" ]
echo "installed C tests passed (libcorvexan $version)"
