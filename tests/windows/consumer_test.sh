#!/usr/bin/env bash
# A Windows host project outside the tree (tests/package/consumer) finds the
# installed package with find_package(Orvane 1.0), links Orvane.lib, and
# runs under Wine with the installed Orvane.dll beside it.
#   consumer_test.sh CMAKE BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE ARCH WINE_PREFIX
set -euo pipefail
cmake=$1
build=$2
source=$3
toolchain=$4
arch=${5:-}
wine_prefix=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
"$cmake" -S "$source/tests/package/consumer" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DOrvane_DIR="$prefix/${arch}lib/cmake/Orvane" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
  -DCMAKE_EXE_LINKER_FLAGS="-static-libgcc" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAIL: the consumer does not configure with find_package(Orvane 1.0)"; exit 1; }
"$cmake" --build "$work/consumer" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAIL: the consumer does not build against Orvane.lib"; exit 1; }
cp "$prefix/${arch}bin/Orvane.dll" "$work/consumer/"
"$source/tests/windows/run_in_wine.sh" "$wine_prefix" run --count stdout "printf from Orvane.dll" 1 \
  "$work/consumer/consumer.exe"
