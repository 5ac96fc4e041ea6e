#!/usr/bin/env bash
# Checks the export table, the imports and the version resource of Orvane.dll
# (or OrvaneSim.dll, which has the same exports) against exports.txt ("ordinal name [target]" a line, generated from the
# public header):
#  - the export directory names the module "Orvane.dll" (or MODULE);
#  - the exported names and their ordinals are exactly those of the list (so
#    nothing decorated, nothing extra, nothing exported by ordinal only);
#  - the second name of a pair has the RVA of its first name, and no two other
#    names share an RVA (a second name is an alias, never a second function);
#  - only system DLLs are imported, and no printf-family formatter of the C
#    runtime: the library formats with mingw's own implementation
#    (__USE_MINGW_ANSI_STDIO), which rounds an exact tie to even as the C
#    standard says, where msvcrt.dll rounds "%.2f" of 1.125 to "1.13" (on
#    Windows and under Wine alike; backend_test checks the ties at run time);
#  - FILEVERSION and PRODUCTVERSION are 1.0.0.424;
#  - the machine is the one of the build: 014C (i386) or 8664 (AMD64).
# Usage: check_dll.sh Orvane.dll exports.txt windres [MODULE [MACHINE]]
set -euo pipefail
dll=$1
list=$2
windres=$3
module=${4:-Orvane.dll}
machine=${5:-014C}
allowed_imports="KERNEL32.dll msvcrt.dll"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

header_machine=$(winedump dump "$dll" | awk '$1 == "Machine:" { print toupper($2); exit }')
[ "$header_machine" = "$machine" ] || fail "machine is '$header_machine', not $machine"

exports=$(winedump dump -j export "$dll")
name=$(awk '$1 == "Name:" { print $2; exit }' <<<"$exports")
[ "$name" = "$module" ] || fail "export directory name is '$name', not $module"

# "RVA ordinal name" for every exported entry; an entry without a name gets "-".
table=$(awk 'found && $1 ~ /^[0-9A-F]+$/ && $2 ~ /^[0-9]+$/ { print $1, $2, (NF >= 3 ? $3 : "-") }
             /Entry Pt +Ordn +Name/ { found = 1 }' <<<"$exports")
[ -n "$table" ] || fail "no exports found in $dll"

expected=$(awk '{ print $1, $2 }' "$list" | sort)
actual=$(awk '{ print $2, $3 }' <<<"$table" | sort)
if [ "$expected" != "$actual" ]; then
  fail "exported ordinals and names differ from $list (< listed, > exported):"
  diff <(echo "$expected") <(echo "$actual") || true
fi

rva_of() { awk -v n="$1" '$3 == n { print $1 }' <<<"$table"; }
while read -r ordinal export target; do
  [ -n "${target:-}" ] || continue
  [ "$(rva_of "$export")" = "$(rva_of "$target")" ] ||
    fail "$export (@$ordinal) is not an alias of $target: RVA $(rva_of "$export") vs $(rva_of "$target")"
done <"$list"
aliases=$(awk 'NF == 3 { print $2 }' "$list")
shared=$(awk '{ print $1, $3 }' <<<"$table" | grep -vwF -f <(echo "${aliases:-@none@}") |
  awk '{ print $1 }' | sort | uniq -d)
[ -z "$shared" ] || fail "distinct exports share an RVA: $shared"

# "DLL function" for every imported function.
imported=$(winedump dump -j import "$dll" |
  awk '$1 == "offset" { dll = $3 } dll && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }')
imports=$(awk '{ print $1 }' <<<"$imported" | sort -u)
[ -n "$imports" ] || fail "no imports found in $dll"
for import in $imports; do
  grep -qwiF "$import" <<<"$allowed_imports" || fail "imports $import, which is not a system DLL"
done
# vfprintf is the start-up code's report of a failed pseudo-relocation, not
# the library's formatting.
formatters=$(awk '$2 ~ /printf/ && $2 != "vfprintf" { print $2 }' <<<"$imported")
[ -z "$formatters" ] || fail "formats with the C runtime's ${formatters//$'\n'/ }, not mingw's printf"

version=$("$windres" -i "$dll" -O rc 2>&1) || fail "no version resource: $version"
for field in FILEVERSION PRODUCTVERSION; do
  grep -Eq "^ *$field +1, *0, *0, *424 *\$" <<<"$version" ||
    fail "$field is not 1.0.0.424: $(grep -E "^ *$field" <<<"$version" || echo missing)"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $dll"
  exit 1
fi
echo "$(wc -l <<<"$table") exports at their ordinals, imports: ${imports//$'\n'/ }, version 1.0.0.424, machine $machine: $dll"
