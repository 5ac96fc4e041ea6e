#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a host developer
# would, from outside the tree:
#  - the tree holds what docs/install.md lists, with the SONAMEs;
#  - the installed orvane --simulate finds the installed example drives;
#  - a C host (tests/package/consumer) builds against the installed package
#    with find_package and with pkg-config, and runs against libOrvaneSim.so
#    on the example drives, and against libOrvane.so;
#  - the installed Python module passes its tests against the installed
#    libraries;
#  - the installed rules pass their installed unit tests (with PROMTOOL),
#    and the dashboard is JSON.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR PYTHON [PROMTOOL]
set -euo pipefail
cmake=$1
build=$2
source=$3
python=$4
promtool=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
echo "installed into $prefix:"
(cd "$prefix" && find . ! -type d | sort | sed 's/^\.\///' | grep -v '^share/orvane/examples/drives/' ;
 # shellcheck disable=SC2012  # the example drives' names: 0, 1, ...
 echo "share/orvane/examples/drives/: $(ls "$prefix/share/orvane/examples/drives" | tr '\n' ' ')")

for file in include/orvane/orvane.h bin/orvane bin/orvane-mkdrive \
    lib/libOrvane.so lib/libOrvane.so.1 lib/libOrvane.so.1.0.0 \
    lib/libOrvaneSim.so lib/libOrvaneSim.so.1 lib/libOrvaneSim.so.1.0.0 \
    lib/cmake/Orvane/OrvaneConfig.cmake lib/cmake/Orvane/OrvaneConfigVersion.cmake \
    lib/cmake/Orvane/OrvaneTargets.cmake lib/pkgconfig/orvane.pc lib/pkgconfig/orvane-sim.pc \
    share/man/man1/orvane.1.gz share/man/man1/orvane-mkdrive.1.gz \
    share/orvane/examples/drives/0/identify.bin share/orvane/examples/descriptions/0-healthy.txt \
    lib/python3/dist-packages/orvane/__init__.py share/orvane/prometheus/orvane.rules.yml \
    share/orvane/prometheus/orvane.recording.yml share/orvane/prometheus/orvane.rules.test.yml \
    share/orvane/grafana/orvane-fleet.json; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The rules' tests run where they are installed, beside the rules.
if [ -x "$promtool" ]; then
  (cd "$work" && "$promtool" test rules "$prefix/share/orvane/prometheus/orvane.rules.test.yml") \
    >"$work/promtool.log" 2>&1 || { cat "$work/promtool.log"; fail "the installed rules fail their installed tests"; }
fi
"$python" -c 'import json, sys; assert json.load(open(sys.argv[1]))["panels"]' \
  "$prefix/share/orvane/grafana/orvane-fleet.json" || fail "the installed dashboard is no dashboard"
for lib in Orvane OrvaneSim; do
  soname=$(readelf -d "$prefix/lib/lib$lib.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so.1.0.0 has SONAME '$soname'"
  [ "$(readlink "$prefix/lib/lib$lib.so")" = "lib$lib.so.1" ] || fail "lib$lib.so is no link to lib$lib.so.1"
done
grep -q '^\.TH ORVANE 1' <<<"$(gzip -dc "$prefix/share/man/man1/orvane.1.gz")" || fail "orvane.1.gz is no man page"

# The installed orvane, with nothing of the build in reach.
status=0
env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES "$prefix/bin/orvane" --simulate --json \
  --state-dir "$work/state" >"$work/report.json" 2>"$work/report.err" || status=$?
[ -f "$work/state/Workload.ini" ] || fail "installed orvane --simulate wrote no history file into its --state-dir"
[ "$status" -eq 12 ] || fail "installed orvane --simulate exited $status, not 12 (a worn and a protected drive): $(cat "$work/report.err")"
"$python" - "$work/report.json" "$prefix" <<'PY' || fail "installed orvane --simulate --json"
import json, os, sys
doc = json.load(open(sys.argv[1]))
prefix = os.path.realpath(sys.argv[2])
assert doc["drives_directory"] == prefix + "/share/orvane/examples/drives", doc["drives_directory"]
# The library's engine is built into orvane: it names the library it carries.
assert doc["library"] == "libOrvaneSim.so", doc["library"]
assert doc["library_version"] == "1.0.0.424", doc["library_version"]
assert [d["model"] for d in doc["drives"]][0] == "Orvane Demo SSD 256GB", doc["drives"]
# The supported drives, as the consumer lists them (ATA drives: support is
# the library's rule for them).
open(sys.argv[1] + ".count", "w").write(
    str(sum(1 for d in doc["drives"] if d["protocol"] == "ATA" and d["supported"])))
PY
supported=$(cat "$work/report.json.count" 2>/dev/null || echo 0)

# The host program, built twice against the installed package.
drives=$prefix/share/orvane/examples/drives
"$cmake" -S "$source/tests/package/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "the consumer does not configure with find_package(Orvane 1.0)"; }
"$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "the consumer does not build with find_package"; }
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for pc in orvane orvane-sim; do
  [ "$(pkg-config --modversion "$pc")" = "1.0.0" ] || fail "pkg-config $pc: version $(pkg-config --modversion "$pc")"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror "$source/tests/package/consumer/consumer.c" -o "$work/pkg-$pc" \
    $(pkg-config --cflags --libs "$pc") -Wl,-rpath,"$(pkg-config --variable=libdir "$pc")" ||
    fail "the consumer does not build with pkg-config $pc"
done

expected_sim=$work/expected-sim.txt
cat >"$expected_sim" <<TXT
printf from Orvane.dll
drives: $supported
drive 0: model "Orvane Demo SSD 256GB" serial "OVD00000001" capacity 238.47 GB status 0
TXT
for program in "$work/consumer/consumer_sim" "$work/pkg-orvane-sim"; do
  ORVANE_SIM_DRIVES=$drives "$program" >"$work/out.txt" 2>&1 || fail "$program exited $?"
  head -n 3 "$work/out.txt" | diff "$expected_sim" - || fail "$program on the example drives"
  [ "$(wc -l <"$work/out.txt")" -eq $((supported + 3)) ] || fail "$program: not $supported drives: $(cat "$work/out.txt")"
  grep -q "libOrvaneSim.so.1 => $prefix/lib/" <<<"$(ldd "$program")" || fail "$program does not load the installed libOrvaneSim.so.1"
done
for program in "$work/consumer/consumer" "$work/pkg-orvane"; do
  "$program" >"$work/out.txt" 2>&1 || fail "$program exited $?"
  [ "$(head -n 1 "$work/out.txt")" = "printf from Orvane.dll" ] || fail "$program: $(cat "$work/out.txt")"
  grep -q "libOrvane.so.1 => $prefix/lib/" <<<"$(ldd "$program")" || fail "$program does not load the installed libOrvane.so.1"
done

# The Python module against the installed libraries.
ORVANE_TEST_LIBRARY_DIR=$prefix/lib ORVANE_TEST_DRIVES=$drives PYTHONPATH=$prefix/lib/python3/dist-packages \
  "$python" -m unittest discover -s "$source/python/tests" >"$work/python.log" 2>&1 ||
  { cat "$work/python.log"; fail "the Python tests against the installed libraries"; }
tail -n 3 "$work/python.log"
# The installed module finds the installed library and example drives alone.
(cd "$work" && env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES PYTHONPATH="$prefix/lib/python3/dist-packages" \
  "$python" -c '
import os, sys, orvane
lib = orvane.Library(simulate=True)
prefix = os.path.realpath(sys.argv[1])
assert lib.path == prefix + "/lib/libOrvaneSim.so", lib.path
assert lib.drives_directory == prefix + "/share/orvane/examples/drives", lib.drives_directory
assert lib.drive(0).model == "Orvane Demo SSD 256GB"
' "$prefix") || fail "the installed Python module does not find the installed library and drives"

if [ "$failures" -ne 0 ]; then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "PASS: installed tree, orvane --simulate from it, the C host by find_package and pkg-config, Python, the rules and the dashboard"
