#!/usr/bin/env bash
# Sources the bash completion of pictavo-cli and looks at what it offers for a few command lines.
#   completion_test.sh PICTAVO_CLI COMPLETION_FILE
set -uo pipefail
cli=$1
# shellcheck source=/dev/null
source "$2"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# complete WORD...: COMPREPLY for the command line "pictavo-cli WORD..." with the cursor at the end
# of the last word, one entry a line.
complete_words() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _pictavo_cli
  printf '%s\n' "${COMPREPLY[@]}"
}

# expect "WORDS" "EXPECTED (one entry a line, in any order)"
expect() {
  local got want
  got=$(complete_words $1 | sort)
  want=$(printf '%s\n' "$2" | sort)
  [ "$got" = "$want" ] || fail "pictavo-cli $1 -> [$(echo $got)], expected [$(echo $want)]"
}

# A table of command lines; "" stands for the empty word at the cursor.
expect 'ap' 'apply'
expect 'r' $'resize\nresources\nrotate\nrun'
expect 'rotate --' $'--left\n--right'
expect 'apply --effect 201' '201'
expect 'apply --effect 30 --p' $'--params\n--params-file\n--progress'
expect 'print --pdf x.pdf --scaling s' 'stretch'
expect 'combine --with b.png --mode m' 'multiply'
expect 'texture --name P' 'Paper'
expect 'crop --rect ""' ''
expect 'effects ""' ''

# A name with a space: bash hands the word over with its backslash, and gets escaped names back.
got=$(complete_words frame --name 'Frame\ ' | sort | tr '\n' ' ')
[ "$got" = 'Frame\ 4 Frame\ 5 Frame\ 6 ' ] || fail "frame --name 'Frame\ ' -> [$got]"

# Several effect numbers match: each is offered with its name, and what bash inserts (their
# common prefix) stays a number.
mapfile -t offered < <(complete_words apply --effect 10)
[ "${#offered[@]}" -eq 3 ] || fail "--effect 10 offered ${#offered[@]} entries"
printf '%s\n' "${offered[@]}" | grep -qx '100  Pencil Sketch 1' || fail "--effect 10 -> ${offered[*]}"

# Every command and every option that --help shows is offered. A command's options are those of
# its synopsis: its "  pictavo-cli NAME" lines and their continuation lines, up to the description
# (the first line indented by exactly six spaces).
help=$("$cli" --help)
mapfile -t commands < <(sed -n -E 's/^  pictavo-cli ([a-z-]+).*/\1/p' <<<"$help" | sort -u)
[ "${#commands[@]}" -ge 10 ] || fail "read only ${#commands[@]} commands from --help"
all=$(complete_words "")
for command in "${commands[@]}"; do
  grep -qx -- "$command" <<<"$all" || fail "command '$command' is not offered"
  [ "$command" = --help ] && continue
  options=$(awk -v c="$command" '
    $0 ~ "^  pictavo-cli " c "( |$)" { on = 1; print; next }
    on && /^      [^ ]/ { on = 0 }
    on { print }' <<<"$help" | grep -o -E -- '--[a-z][a-z-]*' | sort -u)
  offered_options=$(complete_words "$command" --)
  for option in $options; do
    grep -qx -- "$option" <<<"$offered_options" || fail "$command: option $option is not offered"
  done
done

# File names after the options, and for options that take a file.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/photo one.jpg" "$dir/params.ptv"
expect "apply --effect 100 $dir/photo" "$dir/photo one.jpg"
expect "apply --params-file $dir/pa" "$dir/params.ptv"

[ $failed -eq 0 ] && echo "bash completion: ${#commands[@]} commands and their options checked"
exit $failed
