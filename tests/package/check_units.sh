#!/bin/sh
# The package's systemd units parse, with every directive known to this
# systemd, their programs pointed at the build's.
#   check_units.sh SYSTEMD_ANALYZE PACKAGING_DIR ORVANE ORVANE_EXPORTER WORK_DIR
set -eu
analyze=$1
packaging=$2
orvane=$3
exporter=$4
work=$5/units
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
echo "PASS: the three units verify"
