#!/usr/bin/env bash
# The differential test of the persistent lifetime estimate: one sequence of
# LifeTimeCalculate calls over several sections (tests/history/lifetime_sequence.h)
# through Orvane.dll under Wine (the Win32 profile API) and through the POSIX
# build's history logic and profile layer. The figures must be the same, the
# two files equal byte for byte once the keys holding clock readings
# ("currTime", "startTime", "duration") are set aside, and each build must
# read the other's file to the figures it reads from its own.
#
#   lifetime_differential.sh PREFIX WINDOWS_TOOL.exe ORVANE.DLL NATIVE_TOOL
set -euo pipefail
prefix=$1
windows_tool=$2
dll=$3
native_tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/win" "$work/posix" "$work/win-reads-posix" "$work/posix-reads-win"
cp "$windows_tool" "$dll" "$work/bin/"
exe="$work/bin/$(basename "$windows_tool")"

wine_run() {  # wine_run DIR ARGS...: the tool under Wine in DIR, its output without CRs
  local dir=$1
  shift
  (
    export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    cd "$dir" && wine "$exe" "$@"
  ) | sed 's/\r$//'
}
native_run() {  # native_run DIR ARGS...
  local dir=$1
  shift
  (cd "$dir" && "$native_tool" "$@")
}

failed=0
compare() {  # compare WHAT A B
  if cmp -s "$2" "$3"; then
    echo "same: $1 ($(wc -l <"$2") lines)"
  else
    echo "FAIL: $1 differs"
    diff "$2" "$3" | head -20 || true
    failed=1
  fi
}
without_clock() { sed -E '/^(currTime|startTime|duration)=/d' "$1"; }

wine_run "$work/win" run >"$work/win.out"
native_run "$work/posix" run >"$work/posix.out"
[ -s "$work/win.out" ] || { echo "FAIL: the Windows tool printed nothing"; exit 1; }
compare "the figures of the sequence (Orvane.dll, POSIX build)" "$work/win.out" "$work/posix.out"
without_clock "$work/win/Workload.ini" >"$work/win.ini"
without_clock "$work/posix/Workload.ini" >"$work/posix.ini"
compare "the files left, clock readings aside" "$work/win.ini" "$work/posix.ini"

# Each build reads its own file, and the other's.
cp "$work/posix/Workload.ini" "$work/win-reads-posix/"
cp "$work/win/Workload.ini" "$work/posix-reads-win/"
wine_run "$work/win" read >"$work/win-own.read"
native_run "$work/posix" read >"$work/posix-own.read"
wine_run "$work/win-reads-posix" read >"$work/win-reads-posix.read"
native_run "$work/posix-reads-win" read >"$work/posix-reads-win.read"
compare "the stored figures, each build its own file" "$work/win-own.read" "$work/posix-own.read"
compare "the POSIX file read through Orvane.dll" "$work/win-own.read" "$work/win-reads-posix.read"
compare "the Orvane.dll file read through the POSIX build" "$work/posix-own.read" "$work/posix-reads-win.read"

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "PASS lifetime_differential: $(grep -c . "$work/win.out") steps, $(grep -c . "$work/win-own.read") sections"
