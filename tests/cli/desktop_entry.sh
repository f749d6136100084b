#!/usr/bin/env bash
# The desktop entry validates, and offers the program for folders: a file
# manager passes the folder as the one argument.
#
#   desktop_entry.sh DESKTOP_FILE
set -euo pipefail
entry=${1:?usage: $0 DESKTOP_FILE}
fail() { echo "FAIL: $*" >&2; exit 1; }
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate complains: $report"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec)" = "verlamo %f" ] || fail "Exec is '$(value Exec)'"
[ "$(value MimeType)" = "inode/directory;" ] || fail "MimeType is '$(value MimeType)'"
[ -n "$(value Keywords)" ] || fail "no Keywords"
# In Japanese too, as the window's captions are, in their words.
for key in 'Name\[ja\]' 'GenericName\[ja\]' 'Comment\[ja\]' 'Keywords\[ja\]'; do
  [ -n "$(value "$key")" ] || fail "no $key"
done
[[ $(value 'Comment\[ja\]') == *フォルダー* ]] || fail "Comment[ja] does not say フォルダー, as the captions do"
echo "desktop_entry: passed"
