#!/usr/bin/env bash
# shellcheck disable=SC2030,SC2031  # the Wine settings are exported for their subshell only
# shellcheck disable=SC2015  # checks && checks || fail: fail when any of them fails
# orvane.exe under Wine, as a Windows host developer runs it:
#  - it imports only KERNEL32.dll and msvcrt.dll;
#  - over virtual drives (the simulated backend, built in), its JSON documents equal those of
#    the Linux orvane over the same drives, field by field
#    apart from paths and versions (compare_reports.py): the example drives
#    on three days of the simulated clock, each side with a state directory
#    of its own, whose history files (the Win32 profile API's, the POSIX
#    layer's) must then be equal byte for byte, as must `orvane history`;
#    the text report, the metrics and the raw pages alike; every drive, one
#    drive's attributes, the scan, and drives with faults;
#  - without --simulate (the Windows backend, built in), where Wine's
#    PhysicalDrive0 opens but takes no ATA or SCSI pass-through and no other
#    drive exists, it says why no drive could be read, with the Windows error
#    text and that the driver passes neither, and exits with bit 1 (2); a
#    drive that is not there is "no such drive";
#  - in folders named outside the ANSI code page (José, 日本: the exe's
#    folder, the current one, --state-dir, --simulate DIR, -o) it works as
#    in ASCII folders.
#
#   cli_test.sh PREFIX BUILD_WIN LINUX_BUILD [required]
# LINUX_BUILD is the Linux build (orvane, libOrvaneSim.so, its example
# drives); without it the test is skipped (exit 77), unless "required".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
build_win=$2
linux_build=$3
required=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# True when Wine itself could not start the program (its start's message,
# which orvane never prints): a loaded machine makes Wine fail so, now and
# then, before orvane.exe runs at all.
wine_did_not_start() {  # wine_did_not_start STATUS OUT ERR
  [ "$1" -ne 0 ] && grep -qs '^Application could not be started' "$2" "$3"
}

wine_orvane() {  # wine_orvane OUT ERR ARGS...: orvane.exe under Wine; sets $status
  local out=$1 err=$2 attempt
  shift 2
  for attempt in 1 2; do
    status=0
    (
      export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      unset DISPLAY WAYLAND_DISPLAY ORVANE_LIBRARY_DIR ORVANE_SIM_DRIVES ORVANE_SIM_LOG ORVANE_DEBUG
      cd "$work" && wine "$build_win/orvane.exe" "$@"
    ) >"$out" 2>"$err" || status=$?
    sed -i 's/\r$//' "$out" "$err"
    wine_did_not_start "$status" "$out" "$err" || break
    echo "note: Wine did not start orvane.exe (attempt $attempt)"
  done
}

# Only system DLLs, as the libraries: the C++ runtime is linked in.
imports=$(winedump dump -j import "$build_win/orvane.exe" | awk '$1 == "offset" { print $3 }' | sort -u)
[ "${imports//$'\n'/ }" = "KERNEL32.dll msvcrt.dll" ] ||
  fail "orvane.exe imports ${imports//$'\n'/ }, not only KERNEL32.dll and msvcrt.dll"

# Without --simulate: the machine's drives through the Windows backend.
wine_orvane "$work/real.out" "$work/real.err"
[ "$status" -eq 2 ] || fail "orvane.exe exits with $status, not 2 (a drive could not be read)"
grep -Eq '^orvane: \\\\\.\\PhysicalDrive0: IDENTIFY DEVICE failed: .*IOCTL_ATA_PASS_THROUGH fails: [A-Za-z].* \(error 50\); the drive.s driver passes neither ATA nor SCSI commands through$' "$work/real.err" ||
  fail "no line saying why PhysicalDrive0 could not be read, with the Windows error text: $(cat "$work/real.err")"
grep -q '^  Error: .*(error 50)' "$work/real.out" || fail "the report has no Error line for PhysicalDrive0"
wine_orvane "$work/real.json" "$work/real-json.err" --json
python3 - "$work/real.json" <<'EOF' || fail "orvane.exe --json without --simulate"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert d["exit_status"] == 2, d["exit_status"]
assert d["library"] == "Orvane.dll", d["library"]
assert [x["path"] for x in d["drives"]] == ["\\\\.\\PhysicalDrive0"], d["drives"]
assert "(error 50)" in d["drives"][0]["error"], d["drives"][0]
assert d["drives"][0]["health_status"] == -1, d["drives"][0]
assert d["messages"] and d["messages"][0]["severity"] == "error", d["messages"]
EOF
wine_orvane "$work/absent.out" "$work/absent.err" 'PhysicalDrive4'
[ "$status" -eq 2 ] || fail "orvane.exe PhysicalDrive4 exits with $status, not 2"
grep -qxF 'orvane: PhysicalDrive4: no such drive (\\.\PhysicalDrive4)' "$work/absent.err" ||
  fail "PhysicalDrive4 is not 'no such drive': $(cat "$work/absent.err")"
if [ ! -x "$linux_build/orvane" ] || [ ! -e "$linux_build/libOrvaneSim.so" ]; then
  if [ "$required" = required ]; then
    fail "no Linux build at $linux_build to compare with"
  else
    echo "the Linux build $linux_build is missing: the comparison is skipped"
    [ "$failed" -eq 0 ] && exit 77
  fi
  exit 1
fi

# Drives with faults, made by the Linux build's orvane-mkdrive.
cat >"$work/faulty.txt" <<'EOF'
drive 0
model Faulty SSD
serial FLT0001
firmware SFX1
sectors48 1000215216
identify-word 80 0x0a0d   # an LF and a CR byte, for page --raw
identify-word 48 0x4001   # Trusted Computing: the report sends TRUSTED RECEIVE
attribute 0xA4 77
fault smart error 0x04
fault trusted request-fail 50
EOF
cat >"$work/gone.txt" <<'EOF'
drive 2
model Gone SSD
serial GONE0002
firmware SFX1
fault open fail
EOF
"$linux_build/orvane-mkdrive" "$work/drives" "$work/faulty.txt" "$work/gone.txt" >/dev/null
cp "$build_win/examples/drives/volumes" "$work/drives/" 2>/dev/null || true
faulty="Z:${work//\//\\}\\drives"

# Each side keeps its history file in a state directory of its own, on the
# simulated clock.
mkdir "$work/state-windows" "$work/state-linux"
windows_state="Z:${work//\//\\}\\state-windows"
clock="2026-12-20 10:00:00"

run_both() {  # run_both NAME -- WINDOWS_ARGS... -- LINUX_ARGS...: sets the two statuses
  local name=$1
  shift 2
  local windows=() linux=()
  while [ "$1" != -- ]; do windows+=("$1"); shift; done
  shift
  linux=("$@")
  ORVANE_SIM_CLOCK=$clock wine_orvane "$work/$name.win.json" "$work/$name.win.err" \
    --state-dir "$windows_state" "${windows[@]}"
  windows_status=$status
  linux_status=0
  env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES -u ORVANE_SIM_LOG -u ORVANE_DEBUG \
    ORVANE_SIM_CLOCK="$clock" "$linux_build/orvane" --state-dir "$work/state-linux" "${linux[@]}" \
    >"$work/$name.linux.json" 2>"$work/$name.linux.err" || linux_status=$?
}

# page --raw writes the bytes as they are to a pipe, LF and CR included.
(
  export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  cd "$work" && wine "$build_win/orvane.exe" "--simulate=$faulty" page 0 identify --raw
) >"$work/raw.bin" 2>"$work/raw.err" || fail "page 0 identify --raw failed: $(cat "$work/raw.err")"
cmp -s "$work/raw.bin" "$work/drives/0/identify.bin" ||
  fail "page 0 identify --raw is not the page file ($(wc -c <"$work/raw.bin") bytes)"

# -o FILE: the same document (its command line aside), written atomically
# (MoveFileEx over an old file), with LF line ends; no temporary file is
# left.
echo old >"$work/out.json"
wine_orvane "$work/o.out" "$work/o.err" --simulate --scan --json -o "Z:${work//\//\\}\\out.json"
wine_orvane "$work/stdout.json" "$work/stdout.err" --simulate --scan --json
[ "$status" -eq 0 ] && [ ! -s "$work/o.out" ] &&
  python3 -c '
import json, sys
a, b = (json.load(open(f, encoding="utf-8")) for f in sys.argv[1:])
a.pop("command_line"), b.pop("command_line")
sys.exit(a != b)' "$work/out.json" "$work/stdout.json" &&
  ! grep -q $'\r' "$work/out.json" && ! compgen -G "$work/out.json.*.tmp" >/dev/null ||
  fail "-o FILE does not hold the document that standard output gets"

# -o FILE while a reader holds FILE open without sharing its deletion (a
# textfile collector): the replacement is tried again for about a second,
# so a reader that lets go meanwhile costs nothing; one that does not gets
# the error with FILE's name (bit 6, 64), and FILE stays as it was.
held_run() {  # held_run MODE: orvane.exe -o held.json while hold_file.exe holds it; sets $status
  rm -f "$work/held.json".*
  echo old >"$work/held.json"
  (
    export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    cd "$work" && exec wine "$build_win/hold_file.exe" held.json "$1"
  ) >"$work/hold.out" 2>&1 &
  holder=$!
  for ((i = 0; i < 600; i++)); do
    [ -e "$work/held.json.held" ] && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  wine_orvane "$work/held.out" "$work/held.err" --simulate --scan --json -o "$(to_windows "$work/held.json")"
  touch "$work/held.json.done"
  wait "$holder" || fail "hold_file.exe $1 failed: $(cat "$work/hold.out")"
}
to_windows() { echo "Z:${1//\//\\}"; }
held_run until-tmp
[ "$status" -eq 0 ] && python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/held.json" ||
  fail "-o over a file held for a moment: exit $status, $(head -c 200 "$work/held.json") $(cat "$work/held.err")"
held_run until-done
[ "$status" -eq 64 ] && [ "$(cat "$work/held.json")" = old ] &&
  grep -Eq '^orvane: cannot write Z:.*\\held\.json: [A-Za-z].* \(error (5|32)\)$' "$work/held.err" &&
  ! compgen -G "$work/held.json.*.tmp" >/dev/null ||
  fail "-o over a file held throughout: exit $status, file '$(cat "$work/held.json")', $(cat "$work/held.err")"
rm -f "$work/held.json"*

# With ORVANE_DEBUG, the simulated backend writes its debug messages to standard
# error as well as to the debugger.
(
  export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export ORVANE_DEBUG=1
  cd "$work" && wine "$build_win/orvane.exe" "--simulate=$faulty" 0 --no-history
) >/dev/null 2>"$work/debug.err" || true
grep -q '^orvane: IOCTL_ATA_PASS_THROUGH command failed !! Error = 50' "$work/debug.err" ||
  fail "ORVANE_DEBUG=1 shows no debug message of the TRUSTED RECEIVE not delivered: $(cat "$work/debug.err")"

compare() {  # compare NAME -- WINDOWS_ARGS... -- LINUX_ARGS...
  local name=$1
  run_both "$@"
  [ "$windows_status" -eq "$linux_status" ] ||
    fail "$name: orvane.exe exits with $windows_status, orvane with $linux_status"
  if ! python3 "$here/compare_reports.py" "$work/$name.win.json" "$work/$name.linux.json" >"$work/$name.cmp"; then
    fail "$name: the documents differ"
  fi
  sed "s/^/$name: /" "$work/$name.cmp"
  # The same error lines, apart from the paths in them.
  diff <(sed -e 's/\\/\//g' -e 's/^.*drives\//DIR\//' "$work/$name.win.err") \
       <(sed -e 's/^.*drives\//DIR\//' "$work/$name.linux.err") >/dev/null ||
    fail "$name: the error lines differ: $(cat "$work/$name.win.err") vs $(cat "$work/$name.linux.err")"
}

compare day1 -- --simulate --json -- --simulate --json
clock="2026-12-21 11:30:00"
compare day2 -- --simulate --json -- --simulate --json
clock="2026-12-23 09:15:00"
compare day4 -- --simulate --json -- --simulate --json
if cmp -s "$work/state-windows/Workload.ini" "$work/state-linux/Workload.ini"; then
  echo "history files: the same $(wc -l <"$work/state-linux/Workload.ini") lines"
else
  fail "the history files differ (< Windows, > Linux)"
  diff -a "$work/state-windows/Workload.ini" "$work/state-linux/Workload.ini" | head -20 || true
fi
# The report of the history file, apart from the file's path in its first line.
run_both history -- --simulate history -- --simulate history
head -n 1 "$work/history.win.json" | grep -qF 'state-windows\Workload.ini' ||
  fail "orvane history does not name the Windows file: $(head -n 1 "$work/history.win.json")"
if [ "$windows_status" -eq "$linux_status" ] && [ "$(wc -l <"$work/history.linux.json")" -gt 3 ] &&
  cmp -s <(tail -n +2 "$work/history.win.json") <(tail -n +2 "$work/history.linux.json"); then
  echo "history: the same $(wc -l <"$work/history.linux.json") lines"
else
  fail "orvane history differs ($windows_status, $linux_status): $(diff "$work/history.win.json" "$work/history.linux.json" | head -10)"
fi
# The text report and the metrics, with the drive folder's path in them
# (label-escaped in the metrics) and the separators after it made alike.
same_text() {  # same_text NAME WINDOWS_DIR LINUX_DIR
  python3 - "$work/$1.win.json" "$work/$1.linux.json" "$2" "$3" <<'PYTHON'
import re, sys
def load(path, directory):
    text = open(path, encoding="utf-8").read()
    for form in (directory.replace("\\", "\\\\"), directory):
        text = text.replace(form, "<DIR>")
    return re.sub(r"<DIR>(?:\\\\|\\|/)(\d+)", r"<DIR>/\1", text)
windows, linux = load(sys.argv[1], sys.argv[3]), load(sys.argv[2], sys.argv[4])
if windows != linux or "<DIR>/0" not in linux:
    for a, b in zip(windows.splitlines(), linux.splitlines()):
        if a != b:
            print(f"< {a}\n> {b}")
            break
    sys.exit(1)
print(f"same: {len(linux.splitlines())} lines")
PYTHON
}
examples_windows="Z:${build_win//\//\\}\\examples\\drives"
for format in text prometheus; do
  option=()
  [ "$format" = prometheus ] && option=(--prometheus)
  run_both "$format" -- --simulate "${option[@]}" -- --simulate "${option[@]}"
  [ "$windows_status" -eq "$linux_status" ] ||
    fail "$format: orvane.exe exits with $windows_status, orvane with $linux_status"
  if out=$(same_text "$format" "$examples_windows" "$linux_build/examples/drives"); then
    echo "$format: $out"
  else
    fail "$format: the reports differ: $out"
  fi
done
for kind in identify smart; do
  run_both "page-$kind" -- --simulate page 0 "$kind" -- --simulate page 0 "$kind"
  [ "$windows_status" -eq 0 ] && [ "$linux_status" -eq 0 ] &&
    cmp -s "$work/page-$kind.win.json" "$work/page-$kind.linux.json" ||
    fail "page 0 $kind differs ($windows_status, $linux_status)"
done
compare all -- --simulate --all --json -- --simulate --all --json
compare scan -- --scan --json --simulate -- --scan --json --simulate
compare attributes -- --simulate attributes 1 --json -- --simulate attributes 1 --json
compare faults -- --all --json "--simulate=$faulty" -- --all --json "--simulate=$work/drives"
compare named -- 0 2 5 --json "--simulate=$faulty" -- 0 2 5 --json "--simulate=$work/drives"

# Folders named outside the ANSI code page (Wine's is 1252): orvane.exe and
# its DLLs in a folder named José, run from a folder named 日本 that holds
# the drives (--simulate relative to it), the history in 日本\état, -o into
# 日本. Everything must come out as from ASCII folders: the same document,
# the same history file byte for byte, the same `orvane history`.
wine_in() {  # wine_in DIR EXE OUT ERR ARGS...: EXE under Wine, run from DIR; sets $status
  local dir=$1 exe=$2 out=$3 err=$4 attempt
  shift 4
  for attempt in 1 2; do
    status=0
    (
      export WINEPREFIX=$prefix WINEARCH=${ORVANE_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      export ORVANE_SIM_CLOCK="2026-12-20 10:00:00"
      unset DISPLAY WAYLAND_DISPLAY ORVANE_LIBRARY_DIR ORVANE_SIM_DRIVES ORVANE_SIM_LOG ORVANE_DEBUG
      cd "$dir" && wine "$exe" "$@"
    ) >"$out" 2>"$err" || status=$?
    sed -i 's/\r$//' "$out" "$err"
    wine_did_not_start "$status" "$out" "$err" || break
    echo "note: Wine did not start $exe (attempt $attempt)"
  done
}
mkdir -p "$work/ascii/here" "$work/José" "$work/日本"
cp -r "$build_win/examples/drives" "$work/ascii/here/drives"
cp -r "$build_win/examples/drives" "$work/日本/drives"
cp "$build_win/orvane.exe" "$build_win/OrvaneSim.dll" "$build_win/Orvane.dll" "$work/José/"
wine_in "$work/ascii/here" "$build_win/orvane.exe" "$work/ascii.out" "$work/ascii.err" \
  --simulate drives --state-dir "$(to_windows "$work/ascii/state")" --json \
  -o "$(to_windows "$work/ascii/out.json")"
ascii_status=$status
wine_in "$work/日本" "$work/José/orvane.exe" "$work/unicode.out" "$work/unicode.err" \
  --simulate drives --state-dir "$(to_windows "$work/日本/état")" --json \
  -o "$(to_windows "$work/日本/out.json")"
if [ "$status" -ne "$ascii_status" ] || [ ! -s "$work/日本/out.json" ]; then
  fail "in folders José and 日本 orvane.exe exits with $status (ASCII folders: $ascii_status): $(cat "$work/unicode.err")"
elif ! python3 - "$work/日本/out.json" "$work/ascii/out.json" "$(to_windows "$work")" <<'PYTHON'
import json, sys
unicode, ascii = (json.load(open(f, encoding="utf-8")) for f in sys.argv[1:3])
work = sys.argv[3]
assert unicode["library"] == "OrvaneSim.dll", unicode["library"]
assert unicode["drives_directory"] == work + "\\日本\\drives", unicode["drives_directory"]
assert unicode["command_line"][-1] == work + "\\日本\\out.json", unicode["command_line"]
def plain(d):
    d = dict(d)
    directory = d.pop("drives_directory")
    for key in ("command_line", "library"):
        d.pop(key)
    return json.loads(json.dumps(d).replace(json.dumps(directory)[1:-1], "<DIR>"))
assert plain(unicode) == plain(ascii), "the documents differ"
assert unicode["drives"], "no drive"
PYTHON
then
  fail "in folders José and 日本 the document is not the one of ASCII folders"
elif ! cmp -s "$work/日本/état/Workload.ini" "$work/ascii/state/Workload.ini"; then
  fail "the history file in 日本\\état is not the one of ASCII folders: $(ls "$work/日本/état" 2>&1)"
else
  echo "folders José and 日本: the same document and history file as ASCII folders"
fi
wine_in "$work/日本" "$work/José/orvane.exe" "$work/unicode-history.out" "$work/unicode-history.err" \
  --simulate drives --state-dir "$(to_windows "$work/日本/état")" history
wine_in "$work/ascii/here" "$build_win/orvane.exe" "$work/ascii-history.out" "$work/ascii-history.err" \
  --simulate drives --state-dir "$(to_windows "$work/ascii/state")" history
head -n 1 "$work/unicode-history.out" | grep -qF '日本\état\Workload.ini' &&
  cmp -s <(tail -n +2 "$work/unicode-history.out") <(tail -n +2 "$work/ascii-history.out") &&
  [ "$(wc -l <"$work/ascii-history.out")" -gt 3 ] ||
  fail "orvane history of 日本\\état differs: $(head -n 3 "$work/unicode-history.out" "$work/unicode-history.err")"

[ "$failed" -eq 0 ] && echo "PASS orvane.exe under Wine"
exit "$failed"
