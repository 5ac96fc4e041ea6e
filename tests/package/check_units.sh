#!/bin/sh
# The package's systemd units parse, with every directive known to this
# systemd, their programs pointed at the build's.
# Then the textfile service's command runs on the example drives (one worn,
# one bad: exit status 12), which must write the metrics file and be one of
# the unit's successes.
#   check_units.sh SYSTEMD_ANALYZE PACKAGING_DIR ORVANE ORVANE_EXPORTER WORK_DIR EXAMPLE_DRIVES
set -eu
analyze=$1
packaging=$2
orvane=$3
exporter=$4
work=$5/units
drives=$6
rm -rf "$work"
mkdir -p "$work"
for unit in orvane-exporter.service orvane-textfile.service orvane-textfile.timer; do
  sed -e "s|/usr/bin/orvane-exporter |$exporter |" -e "s|/usr/bin/orvane |$orvane |" \
    "$packaging/$unit" >"$work/$unit"
done
grep -q "ExecStart=$exporter " "$work/orvane-exporter.service"
grep -q "ExecStart=$orvane " "$work/orvane-textfile.service"
# (The man page is checked where the package is installed: deb_test.sh.)
# verify prints its findings and exits non-zero on an error; a warning of
# this systemd about a unit it finds is a failure too.
out=$(cd "$work" && "$analyze" verify --man=no orvane-exporter.service orvane-textfile.service \
  orvane-textfile.timer 2>&1) || { echo "$out"; echo "FAIL: systemd-analyze verify"; exit 1; }
if echo "$out" | grep -q "orvane"; then
  echo "$out"
  echo "FAIL: systemd-analyze verify has something to say about the units"
  exit 1
fi

command=$(sed -n 's/^ExecStart=//p' "$work/orvane-textfile.service" |
  sed -e "s|\${STATE_DIRECTORY}|$work/state|" -e "s|/var/lib/prometheus/node-exporter/|$work/|")
successes=$(sed -n 's/^SuccessExitStatus=//p' "$work/orvane-textfile.service")
mkdir -p "$work/state"
status=0
# shellcheck disable=SC2086  # the unit's command line, split as systemd splits it
$command --simulate "$drives" 2>"$work/textfile.err" || status=$?
case " 0 $successes " in
  *" $status "*) ;;
  *) echo "FAIL: the textfile command exited $status, not among 0 $successes: $(cat "$work/textfile.err")"; exit 1 ;;
esac
[ "$status" -ne 0 ] || { echo "FAIL: the example drives gave exit status 0, not their health bits"; exit 1; }
grep -q '^orvane_health_status{' "$work/orvane.prom" ||
  { echo "FAIL: the textfile command wrote no metrics to $work/orvane.prom"; exit 1; }

# The exporter's command with the credentials systemd gives when
# /etc/orvane has no web config: the unit's defaults, which serve plain
# HTTP (on a free port here).
creds=$work/credentials
mkdir -p "$creds"
sed -n 's/^SetCredential=\([^:]*\):\(.*\)$/\1 \2/p' "$work/orvane-exporter.service" |
  while read -r id value; do printf '%s' "$value" >"$creds/$id"; done
[ -s "$creds/web-config.yml" ] || { echo "FAIL: no default web-config.yml credential"; exit 1; }
command=$(sed -n 's/^ExecStart=//p' "$work/orvane-exporter.service" |
  sed -e "s|\${STATE_DIRECTORY}|$work/state|" -e "s|\${CREDENTIALS_DIRECTORY}|$creds|" \
    -e "s|--listen 127.0.0.1:9047|--listen 127.0.0.1:0|")
# shellcheck disable=SC2086  # the unit's command line, split as systemd splits it
$command --simulate "$drives" 2>"$work/exporter.err" &
pid=$!
i=0
while [ $i -lt 100 ] && ! grep -q "serving" "$work/exporter.err"; do
  sleep 0.1
  i=$((i + 1))
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
grep -q "serving http://127.0.0.1:" "$work/exporter.err" ||
  { echo "FAIL: the exporter's command with the default credentials: $(cat "$work/exporter.err")"; exit 1; }
echo "PASS: the three units verify; the textfile command exits $status, a success, with the file written; the exporter's serves plain HTTP without a web config"
