#!/usr/bin/env bash
# cmake --install of the Windows build into a fresh prefix ships exactly
# Orvane.dll, its import library, Orvane.def, the CMake package and the
# header, OrvaneSim.dll with its import library, orvane.exe, and the example
# drives; the binaries under ARCH (empty for 32-bit, x64/ for 64-bit).
#   check_install.sh CMAKE BUILD_DIR ARCH
set -euo pipefail
cmake=$1
build=$2
arch=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expected=$(printf '%s\n' include/orvane/orvane.h "${arch}bin/Orvane.dll" "${arch}lib/Orvane.lib" \
  "${arch}lib/Orvane.def" "${arch}lib/cmake/Orvane/OrvaneConfig.cmake" \
  "${arch}lib/cmake/Orvane/OrvaneConfigVersion.cmake" "${arch}lib/cmake/Orvane/OrvaneTargets.cmake" \
  "${arch}bin/OrvaneSim.dll" "${arch}lib/OrvaneSim.lib" "${arch}bin/orvane.exe" | sort)
examples="${arch}share/orvane/examples/drives"
actual=$(cd "$prefix" && find . -type f ! -name 'OrvaneTargets-*.cmake' ! -path "./$examples/*" |
  sed 's/^\.\///' | sort)
if [ "$expected" != "$actual" ]; then
  echo "FAIL: the installed files differ (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
for file in Orvane.dll OrvaneSim.dll orvane.exe; do
  cmp -s "$build/$file" "$prefix/${arch}bin/$file" || { echo "FAIL: the installed $file is not the built one"; exit 1; }
done
# The example drives as the build made them, and nothing else there.
if ! diff <(cd "$build/examples/drives" && find . -type f \( -name '*.bin' -o -name faults -o -name volumes \) | sort) \
             <(cd "$prefix/$examples" && find . -type f | sort) >/dev/null; then
  echo "FAIL: the installed example drives differ from the built ones"
  exit 1
fi
grep -q "^LIBRARY Orvane.dll" "$prefix/${arch}lib/Orvane.def" || { echo "FAIL: Orvane.def names no Orvane.dll"; exit 1; }
echo "installed: ${actual//$'\n'/ }"
