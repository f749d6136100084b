#!/usr/bin/env bash
# The code's own style, checked: every C and C++ source of the tree as
# clang-format (with the tree's .clang-format) would write it.
#
#   format.sh SOURCE_DIR
set -euo pipefail
src=$1
cd "$src"
command -v clang-format >/dev/null || { echo "format: clang-format is missing (scripts/setup.sh --test installs it)" >&2; exit 1; }
mapfile -d '' files < <(find app base bench listing save tests toolkit -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
[ "${#files[@]}" -gt 0 ] || { echo "format: no source found under $src" >&2; exit 1; }
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"
