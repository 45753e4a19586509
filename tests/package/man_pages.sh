#!/usr/bin/env bash
# The manual pages render with man(1) without warnings, and the page of pictavo-cli shows every
# command that `pictavo-cli --help` lists.
#   man_pages.sh PICTAVO_CLI PICTAVO_CLI_1 [PICTAVO_1]
set -uo pipefail
cli=$1
shift
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in "$@"; do
  [ -f "$page" ] || { fail "$page is missing"; continue; }
  warnings=$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  MANWIDTH=100 man -l "$page" 2>/dev/null | grep -q "SYNOPSIS" || fail "$page has no SYNOPSIS"
done

rendered=$(MANWIDTH=200 man -l "$1" 2>/dev/null | sed 's/\x08.//g')
mapfile -t commands < <("$cli" --help | sed -n -E 's/^  pictavo-cli ([a-z-]+).*/\1/p' | sort -u)
[ "${#commands[@]}" -ge 10 ] || fail "read only ${#commands[@]} commands from --help"
for command in "${commands[@]}"; do
  grep -q -- "pictavo-cli $command" <<<"$rendered" || fail "the page does not show '$command'"
done
# The option tables come through too, backslashes and all.
grep -q -- "--keep-background" <<<"$rendered" || fail "apply's options are missing"

[ $failed -eq 0 ] && echo "man pages: ${#commands[@]} commands checked"
exit $failed
