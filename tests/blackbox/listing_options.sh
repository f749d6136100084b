#!/usr/bin/env bash
# Listing options on the window form's command line apply to every listing
# of that window: the folder given with them, and one chosen later with
# the chooser, each listed as --print lists it with the same options.
. "$(dirname "$0")/lib.sh"

tree=$BB_DIR/tree
mkdir -p "$tree/src/gen" "$tree/build" "$tree/docs/old"
touch "$tree/b10.c" "$tree/b9.c" "$tree/a.o" "$tree/README" "$tree/src/main.c" "$tree/src/gen/x.o" \
  "$tree/build/out.o" "$tree/docs/guide.md" "$tree/docs/old/notes.md"
other=$BB_DIR/other
mkdir -p "$other/x/y"
touch "$other/keep.md" "$other/drop.o" "$other/x/y/z.o"

options=(--exclude '*.o' --sort version)
# The window starts with extensions left out: --strip-ext is its match.
"$VERLAMO" --print --strip-ext "${options[@]}" "$tree" >"$BB_DIR/expected"
"$VERLAMO" --print --strip-ext "$tree" >"$BB_DIR/unfiltered"
! cmp -s "$BB_DIR/expected" "$BB_DIR/unfiltered" || fail "the options change nothing on the fixture"
grep -qx $'\tb9' "$BB_DIR/expected" || fail "the fixture's listing lacks b9"

start_app "${options[@]}" "$tree"
wait_listing_equals "$BB_DIR/expected" 30

"$VERLAMO" --print --strip-ext "${options[@]}" "$other" >"$BB_DIR/expected"
choose_folder "$other"
wait_listing_equals "$BB_DIR/expected" 30

focus "$MAIN"
key ctrl+q
wait_app_exit 20 || fail "Ctrl+Q did not close the window"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after Ctrl+Q"

# An output form on the window form's command line: the text area holds
# what --print writes for it.
"$VERLAMO" --print --strip-ext --format tree --du --sort name "$tree" >"$BB_DIR/expected"
grep -q '└── ' "$BB_DIR/expected" || fail "the tree form draws no lines"
start_app --format tree --du --sort name "$tree"
wait_listing_equals "$BB_DIR/expected" 30

# The listing options dialog, by keys alone: Escape changes nothing; a
# pattern typed into the exclusions and Alt+O lists the folder again.
focus "$MAIN"
key ctrl+comma
dialog=$(wait_window "一覧の設定" 20)
focus "$dialog"
key Escape
"$XWIN" gone "$dialog" 20000 || fail "Escape leaves the listing options open"
wait_listing_equals "$BB_DIR/expected" 10
"$VERLAMO" --print --strip-ext --format tree --du --sort name --exclude '*.c' "$tree" >"$BB_DIR/expected"
focus "$MAIN"
key ctrl+comma
dialog=$(wait_window "一覧の設定" 20)
focus "$dialog"
key alt+e
xdotool type --delay 40 '*.c'
key alt+o
"$XWIN" gone "$dialog" 20000 || fail "Alt+O leaves the listing options open"
wait_listing_equals "$BB_DIR/expected" 30
focus "$MAIN"
key ctrl+q
wait_app_exit 20 || fail "Ctrl+Q did not close the window"

# A bad value on the window form's command line: one line, status 2, no
# window (no display is asked for).
status=0
DISPLAY= "$VERLAMO" --max-depth 0 "$tree" >"$BB_DIR/out" 2>"$BB_DIR/err" || status=$?
[ "$status" -eq 2 ] || fail "--max-depth 0: exit status $status, not 2"
[ "$(head -n1 "$BB_DIR/err")" = "verlamo: '--max-depth' takes a whole number from 1 up, not '0'" ] ||
  fail "--max-depth 0: $(head -n1 "$BB_DIR/err")"
echo "listing_options: ok"
