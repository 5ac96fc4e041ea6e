#!/usr/bin/env bash
# The textfile route as a stock Debian 12 sets it up: node_exporter's
# textfile folder as Debian's prometheus-node-exporter ships it (root:root
# 0755), and orvane-textfile.service's own command line (its ExecStart, the
# two folders moved into a work folder) run as the unit's user with the
# unit's privileges (User=, root when none; CapabilityBoundingSet=, the
# capabilities it keeps; NoNewPrivileges, UMask) on a copy of the example
# drives:
# - every run writes the file, a second one replaces it whole (a new inode,
#   promtool check metrics passes, no temporary file left), and its exit
#   status is one of the unit's successes;
# - every drive has its orvane_drive_up; one removed since the last run is
#   orvane_drive_up 0 with its serial;
# - Debian's node_exporter, as nobody, serves the file through its textfile
#   collector without a scrape error.
# Needs root (the folder is root's, the unit's privileges are dropped to).
#   textfile_route_test.sh PACKAGING_DIR ORVANE WORK_DIR EXAMPLE_DRIVES PROMTOOL NODE_EXPORTER
set -euo pipefail
packaging=$1
orvane=$2
work=$3/textfile-route
examples=$4
promtool=$5
node_exporter=$6
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root (the textfile folder is root's; the unit's privileges are dropped to)"
  exit 77
fi
unit=$packaging/orvane-textfile.service
exporter_pid=
cleanup() {
  if [ -n "$exporter_pid" ]; then kill "$exporter_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
chmod 0755 "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }

# Debian's folder, and the unit's state folder as systemd makes it.
folder=$work/node-exporter
install -d -o root -g root -m 0755 "$folder"
user=$(setting User)
user=${user:-root}
id "$user" >/dev/null 2>&1 || {
  echo "FAIL: the unit's user $user does not exist on this machine"
  exit 1
}
state=$work/orvane-textfile
install -d -o "$user" -g "$(id -gn "$user")" -m "$(setting StateDirectoryMode)" "$state"

# The unit's privileges.
drop=(setpriv)
if [ "$user" != root ]; then drop+=(--reuid="$user" --regid="$(id -gn "$user")" --init-groups); fi
# CapabilityBoundingSet= lists the capabilities kept (CAP_SYS_ADMIN ...).
keep=$(setting CapabilityBoundingSet | tr '[:upper:]' '[:lower:]' | sed -e 's/cap_/+/g' -e 's/ \+/,/g' -e 's/ //g')
drop+=(--bounding-set="-all${keep:+,$keep}" --inh-caps=-all)
if [ "$(setting NoNewPrivileges)" = yes ]; then drop+=(--no-new-privs); fi
umask_value=$(setting UMask)
command=$(setting ExecStart | sed -e "s|^/usr/bin/orvane |$orvane |" \
  -e "s|\${STATE_DIRECTORY}|$state|" -e "s|/var/lib/prometheus/node-exporter/|$folder/|")
successes=" 0 $(setting SuccessExitStatus) "
drives=$work/drives
cp -r "$examples" "$drives"
chmod -R a+rX "$drives"
file=$folder/orvane.prom

run() {
  local status=0
  # shellcheck disable=SC2086  # the unit's command line, split as systemd splits it
  (umask "${umask_value:-0022}" && "${drop[@]}" $command --simulate "$drives") \
    2>"$work/run.err" || status=$?
  case $successes in
    *" $status "*) ;;
    *) fail "run $1: exit status $status, not one of the unit's successes ($successes): $(cat "$work/run.err")" ;;
  esac
  [ -f "$file" ] || { fail "run $1 wrote no $file: $(cat "$work/run.err")"; return; }
  "$promtool" check metrics <"$file" >"$work/promtool.txt" 2>&1 ||
    fail "run $1: promtool check metrics: $(cat "$work/promtool.txt")"
  local left
  left=$(find "$folder" -mindepth 1 ! -name orvane.prom)
  [ -z "$left" ] || fail "run $1 left $left"
  [ "$(stat -c %a "$file")" = 644 ] || fail "run $1: the file's mode is $(stat -c %a "$file"), not 644"
}

run 1
first=$(stat -c %i "$file" 2>/dev/null || echo none)
run 2
second=$(stat -c %i "$file" 2>/dev/null || echo none)
[ "$first" != "$second" ] || fail "the second run did not replace the file (inode $first)"
# Every drive of the copy, ATA and NVMe, has its orvane_drive_up.
count=$(find "$drives" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' | wc -l)
[ "$(grep -c '^orvane_drive_up{' "$file")" = "$count" ] ||
  fail "$(grep -c '^orvane_drive_up{' "$file") orvane_drive_up series for $count drives: $(grep '^orvane_drive_up' "$file")"
# A drive gone since: orvane_drive_up 0, by its serial.
gone=$(find "$drives" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' ! -exec test -e '{}/nvme-identify.bin' ';' -print |
  sort | head -n 1)
rm -rf "$gone"
run 3
grep -q '^orvane_drive_up{.*serial="[^"]\+"} 0$' "$file" ||
  fail "no orvane_drive_up 0 for the drive removed ($gone): $(grep '^orvane_drive_up' "$file")"

# node_exporter's textfile collector, as Debian runs it (as its own user;
# nobody here), serves the file.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
setpriv --reuid=nobody --regid=nogroup --clear-groups "$node_exporter" \
  --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$folder" >"$work/node_exporter.log" 2>&1 &
exporter_pid=$!
metrics=
for _ in $(seq 100); do
  metrics=$(python3 -c "import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:$port/metrics', timeout=2).read().decode())" 2>/dev/null) && break
  sleep 0.1
done
if [ -z "$metrics" ]; then
  fail "node_exporter did not answer: $(cat "$work/node_exporter.log")"
else
  grep -q '^node_textfile_scrape_error 0$' <<<"$metrics" ||
    fail "node_exporter's textfile collector failed: $(grep textfile <<<"$metrics")"
  served=$(grep -c '^orvane_drive_up{' <<<"$metrics" || true)
  [ "$served" = "$(grep -c '^orvane_drive_up{' "$file")" ] ||
    fail "node_exporter serves $served orvane_drive_up series of the file's $(grep -c '^orvane_drive_up{' "$file")"
  grep -q '^orvane_health_status{' <<<"$metrics" || fail "node_exporter serves no orvane_health_status"
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the unit's command line as $user (${drop[*]}) writes and replaces $file in a root:root 0755 folder; $count drives up, one gone after; node_exporter serves it"
