#!/usr/bin/env bash
# A black-box test whose driving tool is missing says which one at once,
# before it starts the program or waits for anything.
#
#   blackbox_tools.sh BLACKBOX_FOLDER
set -euo pipefail
blackbox=${1:?usage: $0 BLACKBOX_FOLDER}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-bbtools.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A PATH with what the test needs up to the check, and of the two tools
# the other one, a stand-in. The program is a stand-in that notes it was
# started.
printf '#!/bin/sh\ntouch "%s/started"\n' "$work" >"$work/verlamo"
chmod 755 "$work/verlamo"
for missing in xclip xdotool; do
  rm -rf "$work/bin" "$work/started"
  mkdir "$work/bin"
  for tool in bash basename dirname mktemp; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
  for tool in xclip xdotool; do
    [ "$tool" = "$missing" ] || cp "$work/verlamo" "$work/bin/$tool"
  done
  rc=0
  env PATH="$work/bin" DISPLAY=:999 BB_LIMIT=60 bash "$blackbox/clipboard.sh" "$work/verlamo" "$work/verlamo" \
    >"$work/out" 2>"$work/err" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "without $missing: exit $rc, not 1: $(cat "$work/err")"
  grep -qF "FAIL: $missing is not installed" "$work/err" || fail "without $missing: $(cat "$work/err")"
  [ ! -e "$work/started" ] || fail "without $missing: the program was started all the same"
done
echo "blackbox_tools: ok"
