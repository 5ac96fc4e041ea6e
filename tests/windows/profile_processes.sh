#!/usr/bin/env bash
# Two, four and eight Windows processes under Wine update one key of the same
# file at once through the Windows backend (profile_tool.exe increment): the
# named mutex around each unit of work must let no update be lost.
#
#   profile_processes.sh PREFIX PROFILE_TOOL.exe
set -euo pipefail
export WINEPREFIX=$1 WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2" "$work/"
exe=$(basename "$2")
cd "$work"
each=50
failed=0
for processes in 2 4 8; do
  rm -f counter.ini
  pids=()
  for ((p = 0; p < processes; p++)); do
    wine "$exe" increment counter.ini "$each" & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || { echo "FAIL: a process exited with $?"; failed=1; }; done
  count=$(sed -n 's/^count=\([0-9]*\)\r*$/\1/p' counter.ini)
  expected=$((processes * each))
  echo "$processes processes: $expected updates, ${count:-none} counted, $((expected - ${count:-0})) lost"
  [ "${count:-0}" -eq "$expected" ] || failed=1
done
[ "$failed" -eq 0 ] || exit 1
echo "PASS profile_processes"
