#!/usr/bin/env bash
# The program from the shell, with no display at all: --print, --help,
# --version, usage errors and folders that cannot be opened, each with its
# exit status and its exact messages; a reader that goes away; a tree
# deeper than any stack would hold.
#
#   command_line.sh VERLAMO_BINARY PROJECT_VERSION
set -euo pipefail
VERLAMO=${1:?usage: $0 VERLAMO_BINARY PROJECT_VERSION}
VERSION=${2:?usage: $0 VERLAMO_BINARY PROJECT_VERSION}
VERLAMO=$(realpath "$VERLAMO")
unset DISPLAY
export LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-cli.XXXXXX")
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# One file and one folder per folder, so the order does not depend on the
# file system: each folder's files come before its subfolders.
mkdir -p "$work/tree/sub.d" "$work/-dash"
touch "$work/tree/a.txt" "$work/tree/sub.d/b.tar.gz"
ln -s tree "$work/link"

usage=$'Usage: verlamo [FOLDER]\n       verlamo --print [--tab | --spaces N] [--folders-only] [--strip-ext] FOLDER\nTry \'verlamo --help\' for more.'
T=$'\t' S3='   ' S4='    '

# check STATUS EXPECTED_STDOUT EXPECTED_STDERR ARG... (run in $work)
check() {
  local status=$1 out=$2 err=$3 got=0
  shift 3
  (cd "$work" && "$VERLAMO" "$@") >"$work/out" 2>"$work/err" </dev/null || got=$?
  local what="verlamo $*"
  [ "$got" -eq "$status" ] || fail "$what: exit status $got, not $status"
  # $(...) drops the final line feed; every expected text has exactly one.
  [ "$(cat "$work/out")" = "$out" ] || fail "$what: standard output differs:"$'\n'"$(cat "$work/out")"
  [ "$(cat "$work/err")" = "$err" ] || fail "$what: standard error differs:"$'\n'"$(cat "$work/err")"
  if [ -n "$out" ] && [ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" != '\n' ]; then
    fail "$what: the output does not end with a line feed"
  fi
}

W=$work
check 0 "$W/tree"$'\n'"${T}a.txt"$'\n'"${T}sub.d"$'\n'"${T}${T}b.tar.gz" "" --print tree
check 0 "$W/tree"$'\n'"${T}a"$'\n'"${T}sub.d"$'\n'"${T}${T}b.tar" "" --print --strip-ext link/
check 0 "$W/tree"$'\n'"${S3}sub.d" "" --folders-only --print --spaces 2 ./tree/sub.d/..
check 0 "$W/tree"$'\n'"${S4}a"$'\n'"${S4}sub.d"$'\n'"${S4}${S4}b.tar" "" --print --spaces=3 --strip-ext "$W/tree"
check 0 "$W/-dash" "" --print -- -dash
# A VERLAMO_READERS that is no number of readers is said once, why
# included, and the listing is the same.
for readers in 0 -1 65 abc ""; do
  case $readers in
    0 | -1) why="is below 1" ;;
    65) why="is above 64" ;;
    *) why="is not a whole number" ;;
  esac
  VERLAMO_READERS=$readers check 0 "$W/tree"$'\n'"${T}a.txt"$'\n'"${T}sub.d"$'\n'"${T}${T}b.tar.gz" \
    "verlamo: VERLAMO_READERS='$readers' $why (it takes a number of readers from 1 to 64); the walk sets the count itself" \
    --print tree
done
check 1 "" "verlamo: cannot open folder 'missing': No such file or directory" --print missing
check 1 "" "verlamo: cannot open folder 'tree/a.txt': Not a directory" --print tree/a.txt
check 2 "" "verlamo: --print needs a FOLDER"$'\n'"$usage" --print
check 2 "" "verlamo: --print lists one FOLDER; 'link' is one too many"$'\n'"$usage" --print tree link
check 2 "" "verlamo: '--spaces' takes a whole number from 2 to 100, not '1'"$'\n'"$usage" --print --spaces 1 tree
check 2 "" "verlamo: '--spaces' takes a whole number from 2 to 100, not 'x'"$'\n'"$usage" --print --spaces=x tree
check 2 "" "verlamo: '--tab' and '--spaces' cannot be used together"$'\n'"$usage" --print --tab --spaces 4 tree
check 2 "" "verlamo: unknown option '--bogus'"$'\n'"$usage" --print --bogus tree
# An option's value is never a command, whatever it looks like.
check 2 "" "verlamo: '--spaces' takes a whole number from 2 to 100, not '-h'"$'\n'"$usage" --print --spaces -h tree
check 2 "" "verlamo: '--spaces' takes a whole number from 2 to 100, not '--version'"$'\n'"$usage" --print --spaces --version tree
# The window form's usage errors come before any display is needed.
check 2 "" "verlamo: unknown option '--bogus'"$'\n'"$usage" --bogus tree
check 2 "" "verlamo: '--strip-ext' works only with --print"$'\n'"$usage" --strip-ext tree
check 2 "" "verlamo: '--spaces' works only with --print"$'\n'"$usage" --spaces --version
# The window form without a display: a line of our own, naming the display
# as the toolkit reads it (--display, else DISPLAY) and the way without one.
nodisplay="; verlamo --print FOLDER writes the listing without one"
check 1 "" "verlamo: cannot open display (DISPLAY is not set)$nodisplay"
check 1 "" "verlamo: cannot open display (DISPLAY is not set)$nodisplay" tree
absent=:4711
[ ! -e /tmp/.X11-unix/X4711 ] || absent=:4713
DISPLAY=$absent check 1 "" "verlamo: cannot open display $absent$nodisplay" tree
DISPLAY=$absent check 1 "" "verlamo: cannot open display $absent.0$nodisplay" --display="$absent.0" tree
check 0 "verlamo $VERSION" "" --version
check 0 "verlamo $VERSION" "" tree --version --bogus
"$VERLAMO" --help >"$work/help" 2>"$work/err" || fail "--help: exit status $?"
[ ! -s "$work/err" ] || fail "--help wrote to standard error"
grep -q '^Usage: verlamo \[FOLDER\]$' "$work/help" || fail "--help lacks the window form"
grep -q '^       verlamo --print \[--tab | --spaces N\] \[--folders-only\] \[--strip-ext\] FOLDER$' "$work/help" ||
  fail "--help lacks the print form"

# A reader that goes away after the first line ends the listing at once and
# silently, whether SIGPIPE kills the program or is ignored and the write
# fails. The tree would take many minutes to walk: ten levels of ten links
# each to the next, the last holding a file and many dangling links.
slow=$work/slow
for i in 0 1 2 3 4 5; do mkdir -p "$slow/L$i"; done
for i in 0 1 2 3 4; do for j in 0 1 2 3 4 5 6 7 8 9; do ln -s "../L$((i + 1))" "$slow/L$i/n$j"; done; done
touch "$slow/L5/file.txt"
seq -f "$slow/nowhere/x%g" 1 2000 | xargs ln -s -t "$slow/L5"
for sigpipe in default ignored; do
  rm -f "$work/status"
  {
    if [ $sigpipe = ignored ]; then trap '' PIPE; fi
    status=0
    timeout 120 "$VERLAMO" --print "$slow/L0" 2>"$work/err" || status=$?
    echo "$status" >"$work/status"
  } | head -n 1 >"$work/first"
  status=$(cat "$work/status")
  expected=141
  [ $sigpipe = ignored ] && expected=1
  [ "$status" != 124 ] || fail "SIGPIPE $sigpipe: --print did not end when its reader went away"
  [ "$status" = "$expected" ] || fail "SIGPIPE $sigpipe: exit status $status, not $expected"
  [ ! -s "$work/err" ] || fail "SIGPIPE $sigpipe: it wrote to standard error: $(cat "$work/err")"
  [ "$(cat "$work/first")" = "$slow/L0" ] || fail "SIGPIPE $sigpipe: the first line is $(cat "$work/first")"
done

# No stack size limits the depth: 1,900 levels of folders (a path just
# under PATH_MAX), two a level, list whole on a 256 KiB stack, with the
# walk reading alone and with readers ahead of it.
deep=$work/deep
mkdir "$deep"
(
  cd "$deep"
  awk 'BEGIN { for (i = 0; i < 1900; ++i) { print p "d"; print p "e"; p = p "d/" } }' | xargs mkdir
)
find "$deep" -mindepth 1 | wc -l >"$work/deep_count"
for readers in 1 8; do
  status=0
  (ulimit -s 256 && VERLAMO_READERS=$readers "$VERLAMO" --print "$deep") >"$work/deep_out" 2>"$work/err" || status=$?
  [ "$status" = 0 ] || fail "a 1900-level tree with $readers readers on a 256 KiB stack: exit status $status"
  [ "$(($(wc -l <"$work/deep_out") - 1))" = "$(cat "$work/deep_count")" ] ||
    fail "a 1900-level tree with $readers readers: $(wc -l <"$work/deep_out") lines"
  [ "$(awk -F'\t' 'NF - 1 > most { most = NF - 1 } END { print most }' "$work/deep_out")" = 1900 ] ||
    fail "a 1900-level tree with $readers readers: no line is 1900 levels deep"
done

[ "$failed" -eq 0 ] && echo "command_line: passed"
exit "$failed"
