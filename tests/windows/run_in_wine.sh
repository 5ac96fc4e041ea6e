#!/usr/bin/env bash
# Runs a Windows test program under Wine and checks what it printed, never only
# its exit code: Wine without its 32-bit part exits 0 and prints nothing.
#
#   run_in_wine.sh PREFIX setup           creates a fresh 32-bit prefix (64-bit
#                                         with ORVANE_WINEARCH=win64)
#   run_in_wine.sh PREFIX cleanup         waits for the prefix's wineserver, removes it
#   run_in_wine.sh PREFIX run [options] PROGRAM.exe
#     --count stdout|debugger TEXT N
#                           TEXT appears in exactly N lines of the program's
#                           standard output, or of its debugger output
#                           (OutputDebugString messages)
#
# A run passes when the program exits 0 and its last line of output is
# "PASS <name>: ..." (see checks.h).
set -euo pipefail
export WINEPREFIX=$1
# win32, or win64 for the 64-bit build (ORVANE_WINEARCH, set by CMake).
export WINEARCH=${ORVANE_WINEARCH:-win32}
export WINEDEBUG=-all
# No Mono or Gecko installer at prefix creation, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
action=$2
shift 2

case "$action" in
  setup)
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    start=$(date +%s%N)
    wineboot --init >/dev/null 2>&1 || true
    [ -d "$WINEPREFIX/drive_c/windows/system32" ] ||
      { echo "wineboot did not create $WINEPREFIX"; exit 1; }
    echo "fresh prefix $WINEPREFIX in $((($(date +%s%N) - start) / 1000000)) ms"
    exit 0
    ;;
  cleanup)
    wineserver -w || true
    rm -rf "$WINEPREFIX"
    exit 0
    ;;
  run) ;;
  *) echo "unknown action $action"; exit 2 ;;
esac

counts=()
while [ $# -gt 1 ]; do
  case "$1" in
    --count) counts+=("$2" "$3" "$4"); shift 4 ;;
    *) break ;;
  esac
done
program=$1
out=$(mktemp)
err=$(mktemp)
debugger=$(mktemp)
trap 'rm -f "$out" "$err" "$debugger"' EXIT

# Wine 8 traces each OutputDebugString message in its "seh" channel, as
#   0024:warn:seh:OutputDebugStringA "the message"
# (WINEDEBUG=+debugstr shows nothing in Wine 8).
export WINEDEBUG=-all,+seh

cd "$(dirname "$program")"
status=0
wine "$(basename "$program")" >"$out" 2>"$err" || status=$?
# Wine's C runtime writes CR LF.
sed -i 's/\r$//' "$out" "$err"
sed -n 's/^[0-9a-f]*:warn:seh:OutputDebugStringA "\(.*\)"$/\1/p' "$err" >"$debugger"
cat "$out"
sed 's/^/debugger: /' "$debugger"

failed=0
if [ "$status" -ne 0 ]; then
  echo "FAIL: $(basename "$program") exited with $status"
  failed=1
fi
last=$(tail -n 1 "$out")
if [[ "$last" != "PASS "* ]]; then
  echo "FAIL: the last line of output is not a PASS line: '$last'"
  failed=1
fi
for ((i = 0; i < ${#counts[@]}; i += 3)); do
  stream=${counts[i]}
  text=${counts[i + 1]}
  want=${counts[i + 2]}
  case "$stream" in
    stdout) file=$out ;;
    debugger) file=$debugger ;;
    *) echo "unknown stream $stream"; exit 2 ;;
  esac
  got=$(grep -cF -- "$text" "$file" || true)
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: '$text' appears in $got lines of $stream, not $want"
    failed=1
  fi
done
if [ "$failed" -ne 0 ] && [ -s "$err" ]; then
  echo "Wine's trace output:"
  tail -n 40 "$err"
fi
exit "$failed"
