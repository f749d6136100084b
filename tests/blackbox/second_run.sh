#!/usr/bin/env bash
# A second run started while a long walk is going on replaces the first
# listing entirely: when it is done the text area holds exactly the second
# listing, and the first walk does not go on adding to it afterwards.
. "$(dirname "$0")/lib.sh"

make_slow_tree "$BB_DIR/slow"
small=$BB_DIR/small
mkdir -p "$small/sub/deeper"
echo a >"$small/one.txt"
echo b >"$small/sub/two.md"
expected_listing "$small" >"$BB_DIR/expected"

start_app
choose_folder "$SLOW_ROOT"
read_mid_walk "$BB_DIR/first"
log "first walk running, $MID_LINES lines so far"

choose_folder "$small"
wait_listing_equals "$BB_DIR/expected" 60
# The first walk could not have ended by itself: the program at rest shows
# that it ended with the second run.
app_idle_for 2 60 || fail "the program keeps working 60 s after the second run ended (the first walk goes on?)"
read_listing "$BB_DIR/actual"
cmp -s "$BB_DIR/expected" "$BB_DIR/actual" || { diff -u "$BB_DIR/expected" "$BB_DIR/actual" | head -20 >&2; fail "the listing changed after the second run ended"; }

"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE, not 0"
