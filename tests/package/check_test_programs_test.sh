#!/usr/bin/env bash
# scripts/check-test-programs on a small tree of its own: a find_program and
# a `command -v` loop whose programs' packages the stub install-deps lists
# pass; a package it does not list is named as the one to add.
#   check_test_programs_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fail() {
  echo "FAIL: $*"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/tests/x"
cp "$source_dir/scripts/check-test-programs" "$work/scripts/"
# cmake and xz: packages cmake and xz-utils, which install-deps test installs.
echo 'find_program(MY_CMAKE NAMES cmake-does-not-exist cmake HINTS /nowhere)' >"$work/tests/x/CMakeLists.txt"
# shellcheck disable=SC2016  # $tool is the script's
printf '#!/bin/sh\nfor tool in xz; do\n  command -v "$tool"\ndone\n' >"$work/tests/x/run.sh"
stub() { printf '#!/bin/sh\nprintf "%%s\\n" %s\n' "$*" >"$work/scripts/install-deps"; chmod +x "$work/scripts/install-deps"; }

stub cmake xz-utils
out=$("$work/scripts/check-test-programs" 2>&1) || fail "a tree whose packages are all listed failed: $out"
grep -qE "all [0-9]+ program look-ups" <<<"$out" || fail "unexpected answer: $out"

stub cmake
if out=$("$work/scripts/check-test-programs" 2>&1); then fail "xz-utils unlisted passed: $out"; fi
grep -q "xz (./tests/x/run.sh) is .* of the package xz-utils, which scripts/install-deps test does not install: add xz-utils there" <<<"$out" ||
  fail "the missing package is not named: $out"

echo 'find_program(MY_GONE orvane-no-such-program)' >>"$work/tests/x/CMakeLists.txt"
stub cmake xz-utils
if out=$("$work/scripts/check-test-programs" 2>&1); then fail "a missing program passed: $out"; fi
grep -q "orvane-no-such-program (./tests/x/CMakeLists.txt) is not on this machine" <<<"$out" ||
  fail "the missing program is not named: $out"
echo "check-test-programs: passes a listed tree, names the package or program missing"
