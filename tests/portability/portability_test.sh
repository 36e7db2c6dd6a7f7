#!/usr/bin/env bash
# Copies the clone (its tracked and new files, as git lists them) to
# "my files/ünï/corvexan" below a fresh directory of mode 0700 under the
# temporary directory, builds the tests it needs there and runs one
# command-line case, one corvexan-batch case as another user and the memory
# scans of placement. Each must run and pass: a skip there is a failure.
# A build under test that is in such a place already (a path with a space
# and a character beyond ASCII, which uid 65534 cannot reach) runs the cases
# from its own binaries: a copy would ask the same question again.
# Usage: portability_test.sh SOURCE_DIR CXX_COMPILER PORTABLE(ON|OFF) [BUILD_DIR]
set -euo pipefail
source_dir=$1 compiler=$2 portable=${3:-OFF} build_dir=${4:-}
cmake=${CMAKE_COMMAND:-cmake}

if [[ $(id -u) != 0 ]]; then
  echo "needs root: changing user (a corvexan-batch case runs as uid 65534)"
  exit 77
fi
if ! git -c safe.directory='*' -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "the source tree is no git work tree, so there is no list of its files to copy"
  exit 77
fi

# The path has a space and a byte beyond ASCII, and uid 65534 cannot reach it.
in_such_place() {
  [[ $1 == *' '* && -n $(printf %s "$1" | LC_ALL=C tr -d '\0-\177') ]] &&
    command -v setpriv >/dev/null &&
    ! setpriv --reuid=65534 --regid=65534 --clear-groups -- test -e "$1" 2>/dev/null
}

if [[ -n $build_dir ]] && in_such_place "$source_dir" && in_such_place "$build_dir"; then
  echo "the build under test is in such a place: its own binaries run"
  tests_dir=$build_dir/tests
else
  top=$(mktemp -d)
  trap 'rm -rf -- "$top"' EXIT
  chmod 0700 "$top"
  copy="$top/my files/ünï/corvexan"
  mkdir -p "$copy"
  # Files deleted in the work tree but still in the index are left out.
  git -c safe.directory='*' -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done) |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -

  jobs=$(($(nproc) < 4 ? $(nproc) : 4))
  log="$top/build.log"
  if ! "$cmake" -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$compiler" -DCORVEXAN_PORTABLE="$portable" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$log" 2>&1 ||
    ! "$cmake" --build "$copy/build" -j "$jobs" \
      --target cli_encrypt_test cli_process_test batch_results_test >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "the copy did not build"
    exit 1
  fi
  tests_dir=$copy/build/tests
fi

failed=0
# Runs the test binary on the filter; all `count` cases must pass, none skip.
run_cases() {
  local binary=$1 filter=$2 count=$3 out
  out=$("$tests_dir/$binary" --gtest_filter="$filter" 2>&1) || true
  if grep -q "^\[  PASSED  \] $count test" <<<"$out" && ! grep -q '^\[  SKIPPED \]' <<<"$out"; then
    echo "passed: $binary $filter"
  else
    printf '%s\n' "$out" | tail -n 40
    echo "FAILED: $binary $filter (want $count passed, none skipped)"
    failed=1
  fi
}
run_cases cli/cli_encrypt_test 'Encryption.ThousandByteReport' 1
run_cases batch/batch_results_test 'Results.UnreadableFileAndUnwritableDirectory' 1
run_cases cli/cli_process_test 'Passes/SecretsBeforePlacement.KeyPhraseAndPlainTextAreWiped/*' 4
exit "$failed"
