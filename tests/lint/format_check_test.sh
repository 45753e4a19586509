#!/usr/bin/env bash
# scripts/lint --format-only on a small copy of the tree: passes on clean sources, fails and names
# the file when one is misformatted, ignores build folders, and in a git checkout also checks
# files not yet added. Needs only clang-format (and git for the last part), not a build.
#   format_check_test.sh SOURCE_DIR
set -uo pipefail
src=$1
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/setup installs it)"; exit 77; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy with the script, the style and two real sources (already formatted).
copy() {
  local dest=$1
  mkdir -p "$dest/scripts" "$dest/src/core"
  cp "$src/scripts/lint" "$dest/scripts/"
  cp "$src/.clang-format" "$dest/"
  cp "$src/src/core/random.h" "$src/src/core/random.cpp" "$dest/src/core/"
}

# A file that breaks the style three ways: indentation, brace placement, pointer alignment.
plant() {
  printf 'namespace pictavo {\nint  twice(int *x)\n{\n  return *x*2;\n}\n}\n' >"$1"
}

# expect_lint DIR pass|fail|usage MUST_NAME [ARGS...]: runs the format check in DIR and looks for
# MUST_NAME (when not empty) in what it prints.
expect_lint() {
  local dir=$1 want=$2 name=$3 out rc
  shift 3
  out=$(cd "$dir" && scripts/lint --format-only "$@" 2>&1)
  rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    fail "expected a pass in $dir $*, got $rc:"$'\n'"$out"
  elif [ "$want" = fail ] && [ $rc -ne 1 ]; then
    fail "expected status 1 in $dir $*, got $rc:"$'\n'"$out"
  elif [ "$want" = usage ] && [ $rc -ne 2 ]; then
    fail "expected status 2 in $dir $*, got $rc:"$'\n'"$out"
  fi
  if [ -n "$name" ] && ! grep -q "$name" <<<"$out"; then
    fail "the report does not name $name:"$'\n'"$out"
  fi
}

# Outside git: every .cpp/.h except build folders.
plain=$work/plain
copy "$plain"
expect_lint "$plain" pass ""
mkdir -p "$plain/build-x/moc"
plant "$plain/build-x/moc/generated.cpp"
expect_lint "$plain" pass ""
plant "$plain/src/core/planted.cpp"
expect_lint "$plain" fail src/core/planted.cpp
# File arguments narrow the check: the clean file passes, the planted one alone fails.
expect_lint "$plain" pass "" src/core/random.cpp
expect_lint "$plain" fail src/core/planted.cpp src/core/planted.cpp
expect_lint "$plain" usage "no such file: src/core/missing.cpp" src/core/missing.cpp
# A clean file made wrong by a single reindented line.
cp "$src/src/core/random.cpp" "$plain/src/core/planted.cpp"
sed -i '0,/^    /s//  /' "$plain/src/core/planted.cpp"
expect_lint "$plain" fail src/core/planted.cpp

# In a git checkout: tracked files and new ones, not the ignored ones.
if command -v git >/dev/null; then
  repo=$work/repo
  copy "$repo"
  git -C "$repo" init -q
  git -C "$repo" add .
  expect_lint "$repo" pass ""
  plant "$repo/src/core/untracked.h"
  expect_lint "$repo" fail src/core/untracked.h
  echo 'src/core/untracked.h' >"$repo/.gitignore"
  expect_lint "$repo" pass ""
fi

[ $failed -eq 0 ] && echo "format check behaves"
exit $failed
