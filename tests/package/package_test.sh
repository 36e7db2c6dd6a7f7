#!/usr/bin/env bash
# Checks what users get from an install and from the Debian package:
#   package_test.sh CASE BUILD_DIR SOURCE_DIR VERSION
# with CASE one of install, user_prefix, man, completion, deb, reproducible.
# A missing tool skips the case (exit 77), except under CI, where it fails.
set -euo pipefail

case_name=$1 build=$2 source=$3 version=$4
cmake=${CMAKE_COMMAND:-cmake}
cpack=${CPACK_COMMAND:-cpack}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    [[ ${CI:-} == true ]] && fail "$tool is not installed"
    echo "SKIP: $tool is not installed"
    exit 77
  done
}

# expect_same NAME EXPECTED ACTUAL
expect_same() {
  [[ $2 == "$3" ]] && return
  fail "$1: expected
$2
--- got
$3"
}

install_to() {
  "$cmake" --install "$build" --prefix "$1" >/dev/null
}

# Lists the regular files under a folder, relative to it, one a line.
files_under() {
  (cd "$1" && find . -type f | sort)
}

# Encrypts and decrypts a file with the given binary in a fresh folder and
# checks the output, the exit status and the files left behind.
round_trip() {
  local bin=$1 work=$tmp/work status
  mkdir "$work"
  head -c 1000 /dev/urandom >"$work/data.bin"
  cp "$work/data.bin" "$work/original"
  status=0
  (cd "$work" && "$bin" data.bin e quilt >stdout) || status=$?
  expect_same "encrypt status" 255 "$status"
  expect_same "encrypt output" "$(printf '\nEncoding file data.bin   ..')" "$(cat "$work/stdout")"
  expect_same "container size" 1012 "$(stat -c %s "$work/data.enc")"
  status=0
  (cd "$work" && "$bin" data.enc d quilt >stdout) || status=$?
  expect_same "decrypt status" 255 "$status"
  expect_same "decrypt output" "$(printf '\nDecoding file data.enc   ..')" "$(cat "$work/stdout")"
  cmp "$work/original" "$work/data.dec" || fail "decrypted file differs"
  cmp "$work/original" "$work/data.bin" || fail "input was changed"
  [[ ! -e $work/tempfile.\$\$\$ ]] || fail "tempfile.\$\$\$ was left behind"
}

# Encrypts a folder with corvexan-batch, checks the container against
# corvexan's, and decrypts it into a new folder.
batch_round_trip() {
  local batch=$1 bin=$2 work=$tmp/batch status
  mkdir -p "$work/in"
  head -c 3000 /dev/urandom >"$work/in/data.bin"
  cp "$work/in/data.bin" "$work/ref.bin"
  printf 'quilt\n' >"$work/phrase"
  chmod 600 "$work/phrase"
  status=0
  (cd "$work" && "$batch" encrypt -q -r --phrase-file phrase in) || status=$?
  expect_same "batch encrypt status" 0 "$status"
  (cd "$work" && "$bin" ref.bin e quilt >/dev/null) || true
  cmp "$work/ref.enc" "$work/in/data.bin.enc" || fail "corvexan-batch's container differs"
  status=0
  (cd "$work" && "$batch" decrypt -q --phrase-file phrase -o out in/data.bin.enc) || status=$?
  expect_same "batch decrypt status" 0 "$status"
  cmp "$work/in/data.bin" "$work/out/data.bin" || fail "corvexan-batch's decryption differs"
}

# The web page, when the build was given one (CORVEXAN_WEB_PAGE).
page=${CORVEXAN_WEB_PAGE:-}
# The user docs installed beside the README, as in the source.
user_docs=(doc/corvexan.md doc/corvexan-batch.md doc/web-page.md)

# The library's folder under a prefix: lib, or Debian's multiarch one.
library_dir() {
  local so
  so=$(cd "$1" && find . -name 'libcorvexan.so.1' | head -n 1)
  [[ $so =~ ^\./(usr/)?lib(/[a-z0-9_-]+)?/libcorvexan\.so\.1$ ]] || fail "libcorvexan.so.1 at $so"
  dirname "${so#./}"
}

case_install() {
  local prefix=$tmp/prefix lib
  install_to "$prefix"
  lib=$(library_dir "$prefix")
  # The targets' file for this build's type: -release, -debug, ...
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr 'A-Z' 'a-z')
  expect_same "installed files" "./bin/corvexan
./bin/corvexan-batch
./include/corvexan.h
./$lib/cmake/corvexan/corvexanConfig.cmake
./$lib/cmake/corvexan/corvexanConfigVersion.cmake
./$lib/cmake/corvexan/corvexanTargets-${type:-noconfig}.cmake
./$lib/cmake/corvexan/corvexanTargets.cmake
./$lib/libcorvexan.a
./$lib/libcorvexan.so.1.2.0
./$lib/pkgconfig/corvexan.pc
./share/bash-completion/completions/corvexan
./share/bash-completion/completions/corvexan-batch
${page:+./share/corvexan/corvexan.html
}./share/doc/corvexan/LICENSE
./share/doc/corvexan/README.md
./share/doc/corvexan/doc/corvexan-batch.md
./share/doc/corvexan/doc/corvexan.md
./share/doc/corvexan/doc/web-page.md
./share/man/man1/corvexan-batch.1
./share/man/man1/corvexan.1
./share/man/man3/corvexan.3" "$(files_under "$prefix")"
  expect_same "library links" "libcorvexan.so.1 libcorvexan.so.1.2.0" \
    "$(readlink "$prefix/$lib/libcorvexan.so") $(readlink "$prefix/$lib/libcorvexan.so.1")"
  cmp "$source/include/corvexan.h" "$prefix/include/corvexan.h"
  cmp "$source/doc/corvexan.3" "$prefix/share/man/man3/corvexan.3"
  [[ -z $page ]] || cmp "$page" "$prefix/share/corvexan/corvexan.html"
  [[ -x $prefix/bin/corvexan ]] || fail "bin/corvexan is not executable"
  cmp "$source/doc/corvexan.1" "$prefix/share/man/man1/corvexan.1"
  cmp "$source/README.md" "$prefix/share/doc/corvexan/README.md"
  cmp "$source/LICENSE" "$prefix/share/doc/corvexan/LICENSE"
  local document
  for document in "${user_docs[@]}"; do
    cmp "$source/$document" "$prefix/share/doc/corvexan/$document"
  done
  round_trip "$prefix/bin/corvexan"
  batch_round_trip "$prefix/bin/corvexan-batch" "$prefix/bin/corvexan"
  cmp "$source/doc/corvexan-batch.1" "$prefix/share/man/man1/corvexan-batch.1"
}

# An install to ~/.local, as an ordinary user makes it: the programs, their
# manuals and their completions are found from PATH alone, with no MANPATH
# or XDG_DATA_DIRS set.
case_user_prefix() {
  need man
  local home=$tmp/home loader=/usr/share/bash-completion/bash_completion program
  mkdir "$home"
  install_to "$home/.local"
  for program in corvexan corvexan-batch; do
    expect_same "$program on PATH" "$home/.local/bin/$program" \
      "$(in_user_home "$home" sh -c 'command -v "$1"' _ "$program")"
    expect_same "man page of $program" "$home/.local/share/man/man1/$program.1" \
      "$(in_user_home "$home" man -w "$program")"
  done
  [[ -f $loader || ${CI:-} == true ]] || { echo "SKIP: bash-completion is not installed"; exit 77; }
  expect_same "completion found in ~/.local" "complete -F _corvexan_batch corvexan-batch" \
    "$(in_user_home "$home" bash --norc --noprofile -c \
      'source "$1"; __load_completion corvexan-batch; complete -p corvexan-batch' _ "$loader")"
}

# Runs a command in an environment of nothing but HOME and a PATH with
# HOME's ~/.local/bin first.
in_user_home() {
  local home=$1
  shift
  env -i HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" LC_ALL=C.UTF-8 "$@"
}

case_man() {
  need groff man
  local page=$source/doc/corvexan.1 warnings sections
  warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed: $warnings"
  expect_same "groff warnings" "" "$warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  expect_same "man warnings" "" "$warnings"
  sections=$(sed -n 's/^\.SH //p' "$page")
  expect_same "sections" "NAME
SYNOPSIS
DESCRIPTION
EXIT STATUS
DIAGNOSTICS
FILES
FILE FORMAT
SECURITY
EXAMPLES
SEE ALSO" "$sections"
  grep -q '^\.TH CORVEXAN 1 .*"corvexan '"$version"'"' "$page" || fail "man page is not for $version"
  page=$source/doc/corvexan-batch.1
  warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed: $warnings"
  expect_same "batch groff warnings" "" "$warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  expect_same "batch man warnings" "" "$warnings"
  grep -q '^\.TH CORVEXAN-BATCH 1 .*"corvexan '"$version"'"' "$page" ||
    fail "batch man page is not for $version"
  page=$source/doc/corvexan.3
  warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed: $warnings"
  expect_same "library groff warnings" "" "$warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  expect_same "library man warnings" "" "$warnings"
  grep -q '^\.TH CORVEXAN 3 .*"corvexan '"$version"'"' "$page" ||
    fail "library man page is not for $version"
}

# Prints, sorted, what completing the last of the given words offers.
complete_words() {
  (cd "$tmp/files" && bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=(corvexan "$@"); COMP_CWORD=$#
    _corvexan
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@" | sort)
}

# The same for the words of LINE as bash hands them over: the line split at
# blanks and around the break characters '=' and ':' (COMP_WORDBREAKS),
# given piece by piece after it.
complete_line() {
  (cd "$tmp/files" && bash --norc --noprofile -c '
    source "$1"; COMP_LINE=$2; COMP_POINT=${#2}; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _corvexan
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@" | sort)
}

# What completing corvexan-batch's last word offers, sorted.
complete_batch() {
  (cd "$tmp/files" && bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=(corvexan-batch "$@"); COMP_CWORD=$#
    _corvexan_batch
    printf "%s\n" "${COMPREPLY[@]}"' _ "$tmp/prefix/share/bash-completion/completions/corvexan-batch" "$@" | sort)
}

batch_completion() {
  expect_same "batch commands" "$(printf '%s\n' --help --version check decrypt encrypt | sort)" \
    "$(complete_batch "")"
  expect_same "batch encoding" "$(printf '%s\n' cp437 cp850)" "$(complete_batch encrypt --encoding cp)"
  expect_same "batch output directory" notes "$(complete_batch encrypt -o no)"
  expect_same "batch path" "$(printf '%s\n' report.enc report.txt)" "$(complete_batch encrypt rep)"
  expect_same "batch option" "--phrase-fd
--phrase-file" "$(complete_batch encrypt --phr)"
  # --ask only where it is taken; -o and --in-place not for check.
  expect_same "batch encrypt has no --ask" "" "$(complete_batch encrypt --as)"
  expect_same "batch check --ask" --ask "$(complete_batch check --as)"
  expect_same "batch check has no -o" "" "$(complete_batch check -r --outp)"
  expect_same "batch --dry-run" --dry-run "$(complete_batch decrypt -r --dr)"
  expect_same "batch --corvexan-names" --corvexan-names "$(complete_batch decrypt --corv)"
  expect_same "batch --fail-fast" --fail-fast "$(complete_batch check --fa)"
  # After "--output=", split at the '=' as bash does, and whole.
  expect_same "batch --output=" notes "$(complete_batch encrypt --output =)"
  expect_same "batch --output=no" notes "$(complete_batch encrypt --output = no)"
  expect_same "batch --output=no unsplit" --output=notes "$(complete_batch encrypt --output=no)"
  expect_same "batch --files-from=" "$(printf '%s\n' report.enc report.txt)" \
    "$(complete_batch encrypt --files-from = rep)"
}

case_completion() {
  script=$tmp/prefix/share/bash-completion/completions/corvexan
  install_to "$tmp/prefix"
  mkdir -p "$tmp/files/notes"
  touch "$tmp/files/report.txt" "$tmp/files/report.enc" "$tmp/files/my file.txt" \
    "$tmp/files/key=value.txt"
  expect_same "registration" "complete -F _corvexan corvexan" \
    "$(bash --norc --noprofile -c 'source "$1"; complete -p corvexan' _ "$script")"
  expect_same "file, empty" \
    "$(printf '%s\n' key=value.txt 'my file.txt' notes report.enc report.txt)" \
    "$(complete_words "")"
  expect_same "file, prefix" "$(printf '%s\n' report.enc report.txt)" "$(complete_words rep)"
  expect_same "mode, empty" "$(printf '%s\n' d dw e ew)" "$(complete_words report.txt "")"
  expect_same "mode, e" "$(printf '%s\n' e ew)" "$(complete_words report.txt e)"
  expect_same "mode, d" "$(printf '%s\n' d dw)" "$(complete_words report.txt d)"
  expect_same "mode, other" "" "$(complete_words report.txt x)"
  expect_same "pass phrase" "" "$(complete_words report.txt e "")"
  expect_same "pass phrase, prefix" "" "$(complete_words report.txt e rep)"
  expect_same "past the key" "" "$(complete_words report.txt e quilt "")"
  # A file name with '=' comes in pieces; bash replaces only the last one.
  expect_same "file with =, before it" key=value.txt "$(complete_line "corvexan ke" corvexan ke)"
  expect_same "file with =, at it" value.txt "$(complete_line "corvexan key=" corvexan key =)"
  expect_same "file with =, after it" value.txt \
    "$(complete_line "corvexan key=va" corvexan key = va)"
  expect_same "mode after a file with =" "$(printf '%s\n' d dw e ew)" \
    "$(complete_line "corvexan key=value.txt " corvexan key = value.txt "")"
  expect_same "pass phrase after a file with =" "" \
    "$(complete_line "corvexan key=value.txt e " corvexan key = value.txt e "")"

  batch_completion

  # bash-completion finds it by command name under the prefix it was installed to.
  local loader=/usr/share/bash-completion/bash_completion
  [[ -f $loader || ${CI:-} == true ]] || { echo "SKIP: bash-completion is not installed"; exit 77; }
  expect_same "found by bash-completion" "complete -F _corvexan corvexan" \
    "$(XDG_DATA_DIRS=$tmp/prefix/share HOME=$tmp bash --norc --noprofile -c \
      'source "$1"; __load_completion corvexan; complete -p corvexan' _ "$loader")"
}

case_deb() {
  need dpkg-deb dpkg-shlibdeps lintian gzip
  local arch deb root=$tmp/root
  arch=$(dpkg --print-architecture)
  "$cpack" -G DEB -B "$tmp/pkg" --config "$build/CPackConfig.cmake" >/dev/null
  deb=$tmp/pkg/corvexan_${version}_${arch}.deb
  [[ -f $deb ]] || fail "no $deb; got: $(ls "$tmp/pkg")"

  field() { dpkg-deb --field "$deb" "$1"; }
  expect_same Package corvexan "$(field Package)"
  expect_same Version "$version" "$(field Version)"
  expect_same Architecture "$arch" "$(field Architecture)"
  expect_same Section utils "$(field Section)"
  expect_same Priority optional "$(field Priority)"
  [[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\ ]+@[^\>\ ]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
  # dpkg-shlibdeps versions every library the binary links: the C library
  # alone, as the C++ runtime is linked in.
  [[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends: $(field Depends)"
  expect_same "description summary" "file encryptor using the IDEA block cipher" \
    "$(field Description | head -n 1)"
  (($(field Description | wc -l) > 2)) || fail "no long description"

  expect_same "package contents" "-rwxr-xr-x root/root ./usr/bin/corvexan
-rwxr-xr-x root/root ./usr/bin/corvexan-batch
-rw-r--r-- root/root ./usr/share/bash-completion/completions/corvexan
-rw-r--r-- root/root ./usr/share/bash-completion/completions/corvexan-batch
${page:+-rw-r--r-- root/root ./usr/share/corvexan/corvexan.html
}-rw-r--r-- root/root ./usr/share/doc/corvexan/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/corvexan/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/corvexan/copyright
-rw-r--r-- root/root ./usr/share/doc/corvexan/doc/corvexan-batch.md.gz
-rw-r--r-- root/root ./usr/share/doc/corvexan/doc/corvexan.md.gz
-rw-r--r-- root/root ./usr/share/doc/corvexan/doc/web-page.md.gz
-rw-r--r-- root/root ./usr/share/man/man1/corvexan-batch.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/corvexan.1.gz" \
    "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)"

  dpkg-deb -x "$deb" "$root"
  [[ -z $page ]] || cmp "$page" "$root/usr/share/corvexan/corvexan.html"
  cmp "$source/doc/corvexan.1" <(gzip -dc "$root/usr/share/man/man1/corvexan.1.gz")
  cmp "$source/README.md" <(gzip -dc "$root/usr/share/doc/corvexan/README.md.gz")
  cmp "$source/LICENSE" "$root/usr/share/doc/corvexan/copyright"
  local document
  for document in "${user_docs[@]}"; do
    cmp "$source/$document" <(gzip -dc "$root/usr/share/doc/corvexan/$document.gz")
  done
  gzip -dc "$root/usr/share/doc/corvexan/changelog.gz" | head -n 1 |
    grep -q "^corvexan ($version) " || fail "changelog does not start with $version"
  round_trip "$root/usr/bin/corvexan"
  cmp "$source/doc/corvexan-batch.1" <(gzip -dc "$root/usr/share/man/man1/corvexan-batch.1.gz")
  batch_round_trip "$root/usr/bin/corvexan-batch" "$root/usr/bin/corvexan"

  lintian --fail-on error,warning --no-tag-display-limit "$deb" 2>/dev/null ||
    fail "lintian: $(lintian "$deb" 2>&1)"
  library_debs "$arch"
}

# The library's two packages: their fields and files, lintian, and a C
# program built and run against them alone, unpacked where they lie.
library_debs() {
  local arch=$1 lib=$tmp/pkg/libcorvexan1_${version}_$1.deb dev=$tmp/pkg/libcorvexan-dev_${version}_$1.deb
  local root=$tmp/library libdir deb
  [[ -f $lib && -f $dev ]] || fail "no library packages; got: $(ls "$tmp/pkg")"
  expect_same "library Section" libs "$(dpkg-deb --field "$lib" Section)"
  expect_same "dev Section" libdevel "$(dpkg-deb --field "$dev" Section)"
  expect_same "dev Depends" "libcorvexan1 (= $version)" "$(dpkg-deb --field "$dev" Depends)"
  [[ $(dpkg-deb --field "$lib" Depends) =~ libc6.*libstdc\+\+6 ]] ||
    fail "library Depends: $(dpkg-deb --field "$lib" Depends)"
  dpkg-deb -x "$lib" "$root"
  dpkg-deb -x "$dev" "$root"
  libdir=$(library_dir "$root")
  expect_same "shlibs" "libcorvexan 1 libcorvexan1 (>= $version)" \
    "$(dpkg-deb --ctrl-tarfile "$lib" | tar -xOf - ./shlibs)"
  expect_same "triggers" "activate-noawait ldconfig" \
    "$(dpkg-deb --ctrl-tarfile "$lib" | tar -xOf - ./triggers)"
  expect_same "library files" "-rw-r--r-- ./$libdir/libcorvexan.so.1.2.0
-rw-r--r-- ./usr/share/doc/libcorvexan1/changelog.gz
-rw-r--r-- ./usr/share/doc/libcorvexan1/copyright" \
    "$(dpkg-deb --contents "$lib" | awk '$1 !~ /^[dl]/ {print $1, $6}' | sort -k2)"
  expect_same "dev files" "-rw-r--r-- ./usr/include/corvexan.h
-rw-r--r-- ./$libdir/cmake/corvexan/corvexanConfig.cmake
-rw-r--r-- ./$libdir/cmake/corvexan/corvexanConfigVersion.cmake
-rw-r--r-- ./$libdir/cmake/corvexan/corvexanTargets-release.cmake
-rw-r--r-- ./$libdir/cmake/corvexan/corvexanTargets.cmake
-rw-r--r-- ./$libdir/libcorvexan.a
-rw-r--r-- ./$libdir/pkgconfig/corvexan.pc
-rw-r--r-- ./usr/share/doc/libcorvexan-dev/changelog.gz
-rw-r--r-- ./usr/share/doc/libcorvexan-dev/copyright
-rw-r--r-- ./usr/share/man/man3/corvexan.3.gz" \
    "$(dpkg-deb --contents "$dev" | awk '$1 !~ /^[dl]/ {print $1, $6}' | sort -k2)"
  cmp "$source/doc/corvexan.3" <(gzip -dc "$root/usr/share/man/man3/corvexan.3.gz")
  cmp "$source/LICENSE" "$root/usr/share/doc/libcorvexan1/copyright"
  for deb in "$lib" "$dev"; do
    lintian --fail-on error,warning --no-tag-display-limit "$deb" 2>/dev/null ||
      fail "lintian: $(lintian "$deb" 2>&1)"
  done
  need cc pkg-config
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$tmp/encrypt" "$source/examples/encrypt.c" \
    $(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags --libs corvexan)
  printf 'packaged\n' >"$tmp/note.txt"
  LD_LIBRARY_PATH=$root/$libdir "$tmp/encrypt" "$tmp/note.txt" "$tmp/note.box" quilt
  # The packaged corvexan's container of the same bytes.
  (cd "$tmp" && "$tmp/root/usr/bin/corvexan" note.txt e quilt >/dev/null) || true
  cmp "$tmp/note.enc" "$tmp/note.box" || fail "the example's container differs from corvexan's"
}

# The source as it is in a folder of its own: where it is a git checkout, a
# clone of its commit (so that the package takes the commit's date) with
# the working tree's files laid over it; else a plain copy, dated by the
# changelog.
copy_source() {
  local dest=$1 top file
  top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) || top=
  if [[ -n $top && $(realpath "$top") == $(realpath "$source") ]] &&
    git clone --quiet --shared "$source" "$dest" 2>/dev/null; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard) |
      while IFS= read -r -d '' file; do
        [[ -e $source/$file || -L $source/$file ]] && printf '%s\0' "$file"
      done | tar -C "$source" --null -T - -cf - | tar -C "$dest" -xf -
    (cd "$source" && git ls-files -z --deleted) | (cd "$dest" && xargs -0r rm -f --)
    git -C "$dest" log -1 --format=%ct
  else
    mkdir "$dest"
    tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$dest" -xf -
    date -d "$(sed -n 's/^ -- .*>  //p' "$source/packaging/debian/changelog" | head -n 1)" +%s
  fi
}

# build_deb SOURCE BUILD UMASK: configures as the build under test is
# configured, with the tests off and GoogleTest out of reach, builds, and
# makes the .deb in BUILD/pkg.
build_deb() {
  local log=$2.log
  if ! (
    umask "$3"
    unset SOURCE_DATE_EPOCH
    "$cmake" -S "$1" -B "$2" -G "$CORVEXAN_GENERATOR" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_COMPILER="$CORVEXAN_CXX" -DCMAKE_CXX_FLAGS="$CORVEXAN_CXX_FLAGS" \
      -DCMAKE_EXE_LINKER_FLAGS="$CORVEXAN_LINKER_FLAGS" -DCORVEXAN_PORTABLE="$CORVEXAN_PORTABLE" \
      -DCORVEXAN_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      ${page:+-DCORVEXAN_WEB_PAGE="$page"} &&
      "$cmake" --build "$2" -j 4 &&
      cd "$2" && "$cpack" -G DEB -B "$2/pkg"
  ) >"$log" 2>&1; then
    cat "$log" >&2
    fail "building the package in $2"
  fi
}

# Two builds of this tree, from two folders, in a folder of the tree and
# outside it, with different umasks and source files dated days apart, give
# the same .deb byte for byte, dated by the commit.
case_reproducible() {
  need dpkg-deb dpkg-shlibdeps
  local epoch_a epoch_b a b deb=corvexan_${version}_$(dpkg --print-architecture).deb
  epoch_a=$(copy_source "$tmp/a")
  epoch_b=$(copy_source "$tmp/b")
  expect_same "date of the two copies" "$epoch_a" "$epoch_b"
  find "$tmp/b" -path "$tmp/b/.git" -prune -o -exec touch -h -d "@$(($(date +%s) - 3 * 86400))" {} +
  build_deb "$tmp/a" "$tmp/a/build" 0022
  build_deb "$tmp/b" "$tmp/b-build" 0002
  a=$tmp/a/build/pkg/$deb b=$tmp/b-build/pkg/$deb
  [[ -f $a && -f $b ]] || fail "no $deb; got: $(ls "$tmp/a/build/pkg" "$tmp/b-build/pkg")"
  cmp "$a" "$b" || fail "the two packages differ:
$(diff <(dpkg-deb -c "$a"; dpkg-deb -I "$a") <(dpkg-deb -c "$b"; dpkg-deb -I "$b"))"
  # The first member's date: bytes 16-27 of the ar header after the 8-byte magic.
  expect_same "package date" "$epoch_a" "$(head -c 36 "$a" | tail -c 12 | tr -d ' ')"
  expect_same "date of the files in it" "$(date -u -d "@$epoch_a" '+%Y-%m-%d %H:%M')" \
    "$(dpkg-deb -c "$a" | awk '{print $4, $5}' | sort -u)"
}

"case_$case_name"
echo "PASS: $case_name"
