#!/usr/bin/env bash
# The window lives in a module the program loads for the window form alone:
# the program needs no toolkit library, a running print form maps none, and
# a program whose module cannot be loaded says so, while its print form
# still works.
#
#   window_module.sh VERLAMO_BINARY WINDOW_MODULE
set -euo pipefail
VERLAMO=$(realpath "${1:?usage: $0 VERLAMO_BINARY WINDOW_MODULE}")
MODULE=$(realpath "${2:?usage: $0 VERLAMO_BINARY WINDOW_MODULE}")
unset DISPLAY
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-module.XXXXXX")
coproc_pid=
cleanup() {
  if [ -n "$coproc_pid" ]; then kill "$coproc_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# The toolkit's libraries and those below it.
toolkit='lib(gtk|gdk|gdk_pixbuf|atk|pango|pangocairo|cairo|X11|xcb)[-.]'

# NEEDED entries: none of the toolkit's in the program; the module's show
# the pattern finds them where they are.
readelf -d "$VERLAMO" >"$work/program.dyn"
readelf -d "$MODULE" >"$work/module.dyn"
grep -q '(NEEDED)' "$work/program.dyn" || fail "readelf shows no NEEDED entry for $VERLAMO"
if grep '(NEEDED)' "$work/program.dyn" | grep -E "\\[$toolkit"; then fail "the program needs toolkit libraries"; fi
grep '(NEEDED)' "$work/module.dyn" | grep -q '\[libgtk-x11-2\.0\.so' || fail "the module does not need libgtk-x11-2.0"

# A print run, caught while it writes: more lines than the pipe holds, so it
# waits on its reader with everything it loaded mapped.
mkdir "$work/tree"
(cd "$work/tree" && touch file-{00001..04000}-with-a-name-long-enough-to-fill-the-pipe)
coproc PRINT { exec "$VERLAMO" --print "$work/tree"; }
coproc_pid=$PRINT_PID
read -r first <&"${PRINT[0]}" || fail "the print form wrote nothing"
[ "$first" = "$work/tree" ] || fail "the print form's first line is '$first'"
cp "/proc/$coproc_pid/maps" "$work/maps"
grep -q '/libc\.so' "$work/maps" || fail "the maps of the print run show no libc: $(head -3 "$work/maps")"
if grep -E "/$toolkit" "$work/maps"; then fail "the print run maps toolkit libraries"; fi
# Not in a subshell: the coprocess's descriptors are not passed to one.
wc -l <&"${PRINT[0]}" >"$work/count"
lines=$(cat "$work/count")
status=0
wait "$coproc_pid" || status=$?
coproc_pid=
[ "$status" -eq 0 ] || fail "the print run ended with status $status"
[ "$lines" -eq 4000 ] || fail "the print run wrote $((lines + 1)) lines, not 4001"

# The program copied where its module is not: the window form names the
# module it could not load and ends with status 1, the print form works.
mkdir -p "$work/alone/bin"
cp "$VERLAMO" "$work/alone/bin/verlamo"
status=0
"$work/alone/bin/verlamo" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "without its module the window form ends with status $status, not 1"
[ ! -s "$work/out" ] || fail "without its module the window form writes to standard output: $(cat "$work/out")"
expected="verlamo: cannot load the window: $work/alone/bin/"
err=$(cat "$work/err")
[[ $err == "$expected"*"/verlamo-window.so: cannot open shared object file: No such file or directory" ]] ||
  fail "without its module the window form says: $err"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "the message is not a single line: $err"
"$work/alone/bin/verlamo" --print "$work/tree" >/dev/null 2>"$work/err" ||
  fail "without its module the print form fails: $(cat "$work/err")"

[ "$failed" -eq 0 ] && echo "window_module: ok"
exit "$failed"
