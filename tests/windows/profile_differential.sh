#!/usr/bin/env bash
# The differential test of the private-profile file: one sequence of reads and
# writes over several sections (tests/platform/profile_sequence.h) through the
# Windows backend under Wine (the Win32 API) and through the POSIX layer.
# Every read must give the same, the two files must be equal byte for byte,
# and each build must read the other's file as its own.
#
#   profile_differential.sh PREFIX WINDOWS_TOOL.exe NATIVE_TOOL
set -euo pipefail
prefix=$1
windows_tool=$2
native_tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$windows_tool" "$work/"
exe=$(basename "$windows_tool")

wine_run() {  # wine_run ARGS...: the tool under Wine, its output without CRs
  (
    export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    cd "$work" && wine "$exe" "$@"
  ) | sed 's/\r$//'
}

failed=0
compare() {  # compare WHAT A B
  if cmp -s "$2" "$3"; then
    echo "same: $1 ($(wc -l <"$2") lines)"
  else
    echo "FAIL: $1 differs"
    diff -a "$2" "$3" | head -20 || true
    failed=1
  fi
}

wine_run run windows.ini >"$work/windows.out"
(cd "$work" && "$native_tool" run posix.ini) >"$work/posix.out"
[ -s "$work/windows.out" ] || { echo "FAIL: the Windows tool printed nothing"; exit 1; }
compare "the reads of the sequence (Win32 API, POSIX layer)" "$work/windows.out" "$work/posix.out"
compare "the files left" "$work/windows.ini" "$work/posix.ini"

# Each build reads the other's file.
grep -a '^dump' "$work/windows.out" >"$work/expected.dump"
wine_run dump posix.ini >"$work/windows-reads-posix.dump"
(cd "$work" && "$native_tool" dump windows.ini) >"$work/posix-reads-windows.dump"
compare "the POSIX file read through the Win32 API" "$work/expected.dump" "$work/windows-reads-posix.dump"
compare "the Win32 file read through the POSIX layer" "$work/expected.dump" "$work/posix-reads-windows.dump"

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "PASS profile_differential: $(grep -ac . "$work/windows.out") results equal"
