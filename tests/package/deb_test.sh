#!/usr/bin/env bash
# Builds the Debian package of a build folder (cpack -G DEB), installs it
# into this machine with dpkg -i, runs the installed orvane and the C host
# through pkg-config as a user of the package would, and removes it again,
# also when a check fails. Needs root (or sudo); changes /usr while it runs.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    $sudo dpkg --purge orvane >/dev/null || echo "FAIL: dpkg --purge orvane"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [[ "$(dpkg-query -W -f='${Status}' orvane 2>/dev/null || true)" == *"install ok installed"* ]]; then
  echo "deb_test.sh: the package orvane is installed already; remove it first (dpkg --purge orvane)"
  exit 1
fi
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$build/orvane_1.0.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: cpack made no $deb"; ls "$build"/*.deb; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package depends on nothing of the C library"

# lintian: no error and no warning; what remains is overridden in
# packaging/lintian-overrides, each with its reason.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || {
    cat "$work/lintian.txt"
    fail "lintian reports errors or warnings"
  }
  grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian reports errors or warnings"
else
  fail "lintian is not installed (scripts/install-deps test installs it)"
fi

installed=yes
$sudo dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
for file in /usr/bin/orvane /usr/bin/orvane-exporter /usr/bin/orvane-mkdrive /usr/include/orvane/orvane.h \
    /usr/lib/systemd/system/orvane-exporter.service /usr/lib/systemd/system/orvane-textfile.service \
    /usr/lib/systemd/system/orvane-textfile.timer /usr/share/orvane/prometheus/orvane.rules.yml \
    /usr/share/orvane/prometheus/orvane.recording.yml /usr/share/orvane/prometheus/orvane.rules.test.yml \
    /usr/share/orvane/grafana/orvane-fleet.json \
    /usr/share/doc/orvane/copyright /usr/share/doc/orvane/changelog.gz \
    /usr/share/man/man1/orvane-exporter.1.gz \
    /usr/lib/libOrvane.so.1 /usr/lib/libOrvaneSim.so.1 /usr/lib/pkgconfig/orvane.pc \
    /usr/lib/cmake/Orvane/OrvaneConfig.cmake /usr/share/man/man1/orvane.1.gz \
    /usr/share/orvane/examples/drives/0/identify.bin /usr/lib/python3/dist-packages/orvane/__init__.py; do
  [ -e "$file" ] || fail "$file is not installed by the package"
done
grep -q 'libOrvane.so.1 ' <<<"$(ldconfig -p)" || fail "ldconfig does not know libOrvane.so.1"
head -1 /usr/share/doc/orvane/copyright | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "/usr/share/doc/orvane/copyright is not machine-readable"
"$source/tests/serve/check_needed.sh" /usr/bin/orvane /usr/bin/orvane-exporter >"$work/needed.txt" ||
  fail "$(cat "$work/needed.txt")"

# The units as installed, with their programs and man pages.
man=--man=yes
command -v man >/dev/null || man=--man=no
if command -v systemd-analyze >/dev/null; then
  (cd / && systemd-analyze verify "$man" /usr/lib/systemd/system/orvane-exporter.service \
    /usr/lib/systemd/system/orvane-textfile.service /usr/lib/systemd/system/orvane-textfile.timer) \
    >"$work/verify.txt" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
  grep orvane "$work/verify.txt" && fail "systemd-analyze verify has something to say about the units"
else
  fail "systemd-analyze is not installed (scripts/install-deps test installs systemd)"
fi

# orvane serve runs the installed orvane-exporter: one scrape of it on
# loopback, then SIGTERM.
(cd "$work" && exec env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES timeout 30 /usr/bin/orvane serve \
  --simulate --listen 127.0.0.1:0 --state-dir "$work/serve-state") >"$work/serve.log" 2>&1 &
serve=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.log")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -n "$port" ]; then
  metrics=$(timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3 && cat <&3" || true)
  grep -q '^orvane_drive_up{' <<<"$metrics" || fail "orvane serve from the package answers no metrics"
else
  fail "orvane serve from the package does not serve: $(cat "$work/serve.log")"
fi
kill "$serve" 2>/dev/null || true
wait "$serve" 2>/dev/null || true
grep -q "the HTTP side runs confined" "$work/serve.log" || fail "orvane-exporter: $(cat "$work/serve.log")"

status=0
(cd "$work" && env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES /usr/bin/orvane --simulate \
  --state-dir "$work/state") >"$work/report.txt" 2>"$work/report.err" || status=$?
cat "$work/report.txt"
[ "$status" -eq 12 ] || fail "orvane --simulate exited $status, not 12: $(cat "$work/report.err")"
grep -q "virtual drives from /usr/share/orvane/examples/drives" "$work/report.txt" ||
  fail "orvane --simulate did not use /usr/share/orvane/examples/drives"
grep -q "Orvane Demo SSD 256GB" "$work/report.txt" || fail "orvane --simulate reports no example drive"
[ -f "$work/state/Workload.ini" ] || fail "orvane --simulate wrote no history file into its --state-dir"
env -u ORVANE_LIBRARY_DIR /usr/bin/orvane --version >"$work/version.txt" || true
grep -q "^library libOrvane.so 1.0.0.424\$" "$work/version.txt" ||
  fail "orvane --version: $(cat "$work/version.txt")"

# A host program built from the package's pkg-config file alone.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$source/tests/package/consumer/consumer.c" -o "$work/consumer" \
  $(pkg-config --cflags --libs orvane-sim) || fail "the consumer does not build with the package"
ORVANE_SIM_DRIVES=/usr/share/orvane/examples/drives "$work/consumer" >"$work/consumer.txt" ||
  fail "the consumer exited $?"
grep -q '^drive 0: model "Orvane Demo SSD 256GB"' "$work/consumer.txt" ||
  fail "the consumer on the package's example drives: $(cat "$work/consumer.txt")"

# The Python module from the package, with Debian's python3.
if [ -x /usr/bin/python3 ]; then
  (cd "$work" && env -u ORVANE_SIM_DRIVES -u ORVANE_LIBRARY_DIR -u PYTHONPATH /usr/bin/python3 -c '
import orvane
lib = orvane.Library(simulate=True)
assert lib.drives_directory == "/usr/share/orvane/examples/drives", lib.drives_directory
print("python3:", [(d.index, d.model, d.health_name) for d in lib.drives()])
') >"$work/python.txt" 2>&1 || fail "the Python module from the package: $(cat "$work/python.txt")"
  cat "$work/python.txt"
fi

$sudo dpkg --purge orvane >/dev/null || fail "dpkg --purge orvane"
installed=no
for file in /usr/bin/orvane /usr/bin/orvane-exporter /usr/lib/libOrvane.so.1 /usr/share/orvane \
    /usr/lib/systemd/system/orvane-exporter.service /usr/share/doc/orvane; do
  [ ! -e "$file" ] || fail "$file is left after dpkg --purge"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures Debian package check(s) failed"
  exit 1
fi
echo "PASS: $(basename "$deb") installed with dpkg -i, orvane --simulate and a pkg-config host run from it, removed"
