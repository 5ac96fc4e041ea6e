#!/usr/bin/env bash
# cmake --install of the Windows build into a fresh prefix ships exactly
# Orvane.dll, its import library, Orvane.def, the CMake package and the
# header, the binaries under ARCH (empty for 32-bit, x64/ for 64-bit).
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
  "${arch}lib/cmake/Orvane/OrvaneConfigVersion.cmake" "${arch}lib/cmake/Orvane/OrvaneTargets.cmake" | sort)
actual=$(cd "$prefix" && find . -type f ! -name 'OrvaneTargets-*.cmake' | sed 's/^\.\///' | sort)
if [ "$expected" != "$actual" ]; then
  echo "FAIL: the installed files differ (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
cmp -s "$build/Orvane.dll" "$prefix/${arch}bin/Orvane.dll" || { echo "FAIL: the installed Orvane.dll is not the built one"; exit 1; }
grep -q "^LIBRARY Orvane.dll" "$prefix/${arch}lib/Orvane.def" || { echo "FAIL: Orvane.def names no Orvane.dll"; exit 1; }
echo "installed: $(echo $actual)"
