#!/usr/bin/env bash
# The Python module as a user installs it offline: `pip install
# --no-build-isolation` of python/ with Debian's own python3 (not a pyenv or
# other interpreter on the PATH) and its setuptools and wheel, into a venv
# that sees them, with no package index; then the installed module used
# from outside the tree on the example drives.
#   pip_install_test.sh SOURCE_DIR LIBRARY_DIR DRIVES
set -euo pipefail
source_dir=$1
library_dir=$2
drives=$3
python=/usr/bin/python3
fail() {
  echo "FAIL: $*"
  exit 1
}
[ -x "$python" ] || fail "no $python (scripts/install-deps test installs python3)"
for pair in setuptools:python3-setuptools wheel:python3-wheel ensurepip:python3-venv; do
  "$python" -c "import ${pair%%:*}" 2>/dev/null ||
    fail "$python lacks ${pair%%:*} (scripts/install-deps test installs ${pair#*:})"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pip builds in the folder it is given: a copy, so the tree stays clean.
cp -r "$source_dir/python" "$work/src"
"$python" -m venv --system-site-packages "$work/venv"
# No index, no proxy, nothing of the caller's environment: all that the
# build needs is on the machine.
env -i PATH=/usr/bin:/bin HOME="$work" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/pip" install --no-build-isolation "$work/src" >"$work/pip.log" 2>&1 ||
  fail "pip install --no-build-isolation failed: $(tail -5 "$work/pip.log")"

cd "$work"
out=$(env -i PATH=/usr/bin:/bin HOME="$work" ORVANE_LIBRARY_DIR="$library_dir" \
  "$work/venv/bin/python" -c '
import sys
import orvane
print(orvane.__file__)
lib = orvane.Library(simulate=sys.argv[1])
print(lib.lifetime_estimate(1).lifetime, lib.drive(0).power_on_hours)
' "$drives")
file=$(sed -n 1p <<<"$out")
case $file in
  "$work"/venv/lib/python3*/site-packages/orvane/__init__.py) ;;
  *) fail "the module came from $file, not the venv" ;;
esac
[ "$(sed -n 2p <<<"$out")" = "75 8760" ] || fail "the installed module gave: $out"
echo "pip install --no-build-isolation: installed and used ($file)"
