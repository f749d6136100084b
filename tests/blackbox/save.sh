#!/usr/bin/env bash
# Saving through the real save dialog writes the text area's lines, each
# followed by LF: the file equals the listing read back, byte for byte.
# A save that fails (a file another process holds locked) shows the error
# dialog; OK goes on with the window, its text and the file unchanged,
# Abort ends the program with exit code 0.
BB_NEED=xclip
. "$(dirname "$0")/lib.sh"

fx=$BB_DIR/fixture
mkdir -p "$fx/sub/deeper" "$fx/other"
echo a >"$fx/notes.txt"
echo b >"$fx/sub/code.c"
echo c >"$fx/sub/deeper/data.tar.gz"
expected_listing "$fx" >"$BB_DIR/expected"

# The save dialog never hands over a folder's path (it opens a typed
# folder instead), so the failure here is another process's lock.
out=$BB_DIR/out
mkdir -p "$out"
locked=$out/locked.txt
echo theirs >"$locked"
( exec 9<"$locked"; flock 9; exec sleep "$BB_LIMIT" ) </dev/null >/dev/null 2>&1 &
BB_BG_PIDS+=($!)
wait_for 10 sh -c '! flock -n "$1" true' sh "$locked" || fail "the lock holder did not take its lock"
error_text() {
  printf 'Unable to create file "%s": Try again.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.' \
    "$locked"
}

# The error dialog's window; its message is a selectable label, reached
# from the focused OK button with Shift+Tab, and copied.
error_dialog() {
  ERROR=$(wait_window verlamo 20)
  [ "$(wc -l <<<"$ERROR")" -eq 1 ] || fail "more than one window titled verlamo"
  focus "$ERROR"
}
read_error_text() {
  clipboard_reset
  key shift+Tab ctrl+c
  clipboard_wait_copy "$BB_DIR/error"
  cmp -s "$BB_DIR/error" <(error_text) || {
    diff -u <(error_text) "$BB_DIR/error" >&2
    fail "the error dialog's text differs"
  }
}

start_app
choose_folder "$fx"
wait_listing_equals "$BB_DIR/expected" 30
cp "$BB_DIR/actual" "$BB_DIR/listing"

save_as "$out/listing.txt"
wait_for 10 cmp -s "$out/listing.txt" "$BB_DIR/listing" || {
  diff -u "$BB_DIR/listing" "$out/listing.txt" >&2 || true
  fail "the saved file differs from the text area's text"
}
! "$XWIN" find "$APP_PID" verlamo 0 >/dev/null || fail "an error dialog came up for a save that worked"

save_as "$locked"
error_dialog
read_error_text
key alt+o
"$XWIN" gone "$ERROR" 10000 || fail "OK does not close the error dialog"
# The text read back shows the program answers after OK.
read_listing "$BB_DIR/actual"
app_running || fail "the program ended after OK"
[ "$("$XWIN" find "$APP_PID" Verlamo 0)" = "$MAIN" ] || fail "the main window is gone after OK"
cmp -s "$BB_DIR/listing" "$BB_DIR/actual" || fail "the text changed after OK"
[ "$(cat "$locked")" = theirs ] || fail "the failed save changed the locked file"
cmp -s "$out/listing.txt" "$BB_DIR/listing" || fail "the failed save changed the earlier file"

"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE, not 0"

# A second run of the program: Abort (after OK, on Tab) ends it.
start_app
choose_folder "$fx"
wait_listing_equals "$BB_DIR/expected" 30
save_as "$locked"
error_dialog
key Tab space
wait_app_exit 5 || fail "the program still runs 5 s after Abort"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after Abort, not 0"
# GTK has noted the saved file in its list of recent files, as the manual
# page's FILES says: $XDG_DATA_HOME/recently-used.xbel.
wait_for 10 grep -qF "/listing.txt" "$XDG_DATA_HOME/recently-used.xbel" ||
  fail "no $XDG_DATA_HOME/recently-used.xbel naming the saved file"
