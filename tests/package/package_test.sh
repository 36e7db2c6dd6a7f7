#!/usr/bin/env bash
# Checks what users get from an install and from the Debian package:
#   package_test.sh install|man|completion|deb BUILD_DIR SOURCE_DIR VERSION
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

case_install() {
  local prefix=$tmp/prefix
  install_to "$prefix"
  expect_same "installed files" "./bin/corvexan
./bin/corvexan-batch
./share/bash-completion/completions/corvexan
./share/bash-completion/completions/corvexan-batch
${page:+./share/corvexan/corvexan.html
}./share/doc/corvexan/LICENSE
./share/doc/corvexan/README.md
./share/man/man1/corvexan-batch.1
./share/man/man1/corvexan.1" "$(files_under "$prefix")"
  [[ -z $page ]] || cmp "$page" "$prefix/share/corvexan/corvexan.html"
  [[ -x $prefix/bin/corvexan ]] || fail "bin/corvexan is not executable"
  cmp "$source/doc/corvexan.1" "$prefix/share/man/man1/corvexan.1"
  cmp "$source/README.md" "$prefix/share/doc/corvexan/README.md"
  cmp "$source/LICENSE" "$prefix/share/doc/corvexan/LICENSE"
  round_trip "$prefix/bin/corvexan"
  batch_round_trip "$prefix/bin/corvexan-batch" "$prefix/bin/corvexan"
  cmp "$source/doc/corvexan-batch.1" "$prefix/share/man/man1/corvexan-batch.1"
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
-rw-r--r-- root/root ./usr/share/man/man1/corvexan-batch.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/corvexan.1.gz" \
    "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)"

  dpkg-deb -x "$deb" "$root"
  [[ -z $page ]] || cmp "$page" "$root/usr/share/corvexan/corvexan.html"
  cmp "$source/doc/corvexan.1" <(gzip -dc "$root/usr/share/man/man1/corvexan.1.gz")
  cmp "$source/README.md" <(gzip -dc "$root/usr/share/doc/corvexan/README.md.gz")
  cmp "$source/LICENSE" "$root/usr/share/doc/corvexan/copyright"
  gzip -dc "$root/usr/share/doc/corvexan/changelog.gz" | head -n 1 |
    grep -q "^corvexan ($version) " || fail "changelog does not start with $version"
  round_trip "$root/usr/bin/corvexan"
  cmp "$source/doc/corvexan-batch.1" <(gzip -dc "$root/usr/share/man/man1/corvexan-batch.1.gz")
  batch_round_trip "$root/usr/bin/corvexan-batch" "$root/usr/bin/corvexan"

  lintian --fail-on error,warning --no-tag-display-limit "$deb" 2>/dev/null ||
    fail "lintian: $(lintian "$deb" 2>&1)"
}

"case_$case_name"
echo "PASS: $case_name"
