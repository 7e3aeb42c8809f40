#!/usr/bin/env bash
# Drives the bash completion as bash does (COMP_WORDS, COMP_CWORD, then the
# function) and checks what it offers: the options of each command exactly as
# the tool's --help lists them (which come from its one table of commands),
# values only where an option takes them, and file names with blanks kept
# whole. And the manual page's synopsis lists each command's options exactly
# as its --help does, and its CHECKS section the checks check --list-checks lists.
# Usage: completion_test.sh VEMCTH COMPLETION_FILE MANUAL_PAGE
set -uo pipefail
vemcth=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch "two words.xml" plain.xml
failed=0
fail() { echo "completion test: $*" >&2; failed=1; }

# Offers for the words given, the last being the one completed.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _vemcth
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # expected offers (one per line), then the words
  local want=$1
  shift
  local got
  got=$(offers "$@")
  [ "$got" = "$(sort <<<"$want")" ] || fail "for '$*': offered [$got], expected [$want]"
}

expect "check" vemcth ch
expect "diff" vemcth help di
expect "" vemcth help diff ""
# The commands offered first are those --help lists.
listed=$("$vemcth" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]*\) .*/\1/p' | sort)
[ -n "$listed" ] && [ "$listed" = "$(offers vemcth "" | grep -v '^-')" ] ||
  fail "--help lists the commands [$(echo $listed)], completion offers [$(echo $(offers vemcth ""))]"
expect $'table\njson\nmarkdown\nhtml\nsarif\ngithub\ngitlab' vemcth diff a.xml b.xml --format ""
expect $'error\nflow\nstate\ndetail\nall\nnone' vemcth run --trace ""
# check's --trace is a flag: what follows it is another file.
expect $'plain.xml\ntwo words.xml' vemcth check plain.xml --trace ""
expect "two words.xml" vemcth check two
expect "" vemcth run --situation ""
# A folder an option writes into is offered among folders alone.
mkdir parts
expect "parts" vemcth columns --rows plain.xml --by H --split 2 --into ""
expect "parts" vemcth check --base ""
rmdir parts
expect "" vemcth run ""

# Each command's options are exactly those its --help lists.
for command in run check explain test diff; do
  listed=$("$vemcth" "$command" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--/--/' | sort -u)
  offered=$(COMP_WORDS=(vemcth "$command" "--"); COMP_CWORD=2; _vemcth; printf '%s\n' "${COMPREPLY[@]}" | sort -u)
  [ "$listed" = "$offered" ] || fail "$command: --help lists [$(echo $listed)], completion offers [$(echo $offered)]"
done

# Each command's synopsis in the manual page names exactly the options --help lists.
for command in run check explain test diff; do
  listed=$("$vemcth" "$command" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--/--/' | grep -vx -- --help | sort -u)
  synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$3" | sed -n "/^\.B vemcth $command\( \|\$\)/,/^\.br/p" |
             grep -oE '\\-\\-[a-z\\-]+' | sed 's/\\-/-/g' | sort -u)
  [ "$listed" = "$synopsis" ] || fail "$command: --help lists [$(echo $listed)], vemcth(1) [$(echo $synopsis)]"
done

# vemcth(1)'s CHECKS names exactly the checks check --list-checks prints.
listed=$("$vemcth" check --list-checks | sed -n 's/^\([a-z-]*\/[a-z-]*\) (.*/\1/p' | sort)
documented=$(sed -n '/^\.SH CHECKS/,/^\.SH /p' "$3" | sed -n 's/^\.BR \([^ ]*\) .*/\1/p' | sed 's/\\-/-/g' | sort)
[ -n "$listed" ] && [ "$listed" = "$documented" ] ||
  fail "check --list-checks lists [$(echo $listed)], vemcth(1) CHECKS [$(echo $documented)]"
[ "$failed" -eq 0 ] && echo "completion and vemcth(1): as the tool's options"
exit "$failed"
