#!/usr/bin/env bash
# Checks that a shared library defines exactly the exported names listed in
# exports.txt ("ordinal name [target]" a line) in its dynamic symbol table.
set -euo pipefail
lib=$1
list=$2
expected=$(awk '{print $2}' "$list" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported names of $lib differ from $list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) names, as listed: $lib"
