#!/usr/bin/env bash
# The man pages follow the programs: every option, subcommand and
# environment variable that `orvane --help` (and the --help of each
# subcommand) names appears in orvane.1, and every setting of the
# description grammar at the top of mkdrive.cpp appears in orvane-mkdrive.1.
#   check_man_pages.sh ORVANE orvane.1 mkdrive.cpp orvane-mkdrive.1
set -euo pipefail
orvane=$1
orvane_page=$2
mkdrive_source=$3
mkdrive_page=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The pages' text with roff's \- as -.
orvane_text=$(sed 's/\\-/-/g' "$orvane_page")
mkdrive_text=$(sed 's/\\-/-/g' "$mkdrive_page")

help=$("$orvane" --help)
subcommands=$(awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on { on = 0 }' <<<"$help")
[ -n "$subcommands" ] || fail "orvane --help lists no subcommand"
all_help=$help
for sub in $subcommands; do
  grep -Eq "(^|[ \"])$sub([ \"]|\$)" <<<"$orvane_text" || fail "orvane.1 does not describe the subcommand $sub"
  all_help+=$'\n'$("$orvane" "$sub" --help)
done

long=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$all_help" | sort -u)
short=$(grep -oE -- '(^|[ ,])-[a-zA-Z]([ ,]|$)' <<<"$all_help" | tr -d ' ,' | sort -u)
[ -n "$long" ] || fail "no long option found in orvane --help"
checked=0
for option in $long; do
  checked=$((checked + 1))
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$orvane_text" || fail "orvane.1 does not name $option"
done
for option in $short; do
  checked=$((checked + 1))
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$orvane_text" || fail "orvane.1 does not name $option"
done
# The variables of the Environment section, and every ORVANE_ name.
variables=$(awk '/^Environment:/ { on = 1; next } on && /^  [A-Z][A-Z0-9_]+ / { print $1; next }
                 on && /^[^ ]/ { on = 0 }' <<<"$help"; grep -oE 'ORVANE_[A-Z_]+' <<<"$all_help")
# shellcheck disable=SC2013  # variable names are single words
for variable in $(sort -u <<<"$variables"); do
  checked=$((checked + 1))
  grep -qF -- "$variable" <<<"$orvane_text" || fail "orvane.1 does not name $variable"
done
# Every exit status bit of --help.
# shellcheck disable=SC2013  # the bits are single numbers
for bit in $(awk '/^Exit status/ { on = 1; next } on && /^ +[0-9]+  / { print $1 }' <<<"$help"); do
  checked=$((checked + 1))
  grep -qE "^\.B $bit\$" <<<"$orvane_text" || fail "orvane.1 lists no exit status $bit"
done

# The settings: "//   word ..." lines of the file's first comment, after the
# line that introduces them.
settings=$(awk '/one setting a line/ { on = 1; next } !/^\/\// { exit }
                on && /^\/\/   [a-z]/ { print $2 }' "$mkdrive_source")
[ -n "$settings" ] || fail "no description setting found in $mkdrive_source"
for setting in $settings; do
  checked=$((checked + 1))
  grep -qE -- "^\.BI? \"?$setting([ \"]|\$)" <<<"$mkdrive_text" || fail "orvane-mkdrive.1 does not describe the setting $setting"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures of $checked names missing from the man pages"
  exit 1
fi
echo "$checked names of orvane --help and the mkdrive grammar, all in the man pages"
