#!/usr/bin/env bash
# A folder on the command line is listed at once, as if chosen; the others
# are named as ignored; one that cannot be opened gives its path alone and
# its reason, on standard error and in the error dialog. The shortcuts reach the dialogs from the text area, which
# keeps its own keys, and Ctrl+W and Ctrl+Q close the window.
BB_NEED=xclip
. "$(dirname "$0")/lib.sh"

tree=$BB_DIR/tree
mkdir -p "$tree/sub/deeper" "$tree/other"
touch "$tree/a.txt" "$tree/sub/b.c" "$tree/sub/deeper/.hidden"
ln -s tree "$BB_DIR/link"

start_app "$BB_DIR/link/" "$BB_DIR/x" "$BB_DIR/y"
expected_listing "$tree" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 30
grep -qxF "verlamo: only the first folder is listed; ignored: '$BB_DIR/x', '$BB_DIR/y'" "$BB_DIR/app.err" ||
  fail "no word of the ignored folders"

# From the text area: its own cut and paste still work, and the
# shortcuts reach the dialogs.
clipboard_reset
click "$MAIN" 440 400
key ctrl+a ctrl+x
clipboard_wait_copy "$BB_DIR/cut"
cmp -s "$BB_DIR/cut" "$BB_DIR/expected" || fail "Ctrl+X in the text area did not cut the listing"
key ctrl+v
wait_listing_equals "$BB_DIR/expected" 10
click "$MAIN" 440 400
key ctrl+o
d=$(wait_window "Select Directory" 20)
key Escape
"$XWIN" gone "$d" 20000 || fail "the chooser stays open after Escape"
click "$MAIN" 440 400
key ctrl+s
d=$(wait_window "Save file as" 20)
key Escape
"$XWIN" gone "$d" 20000 || fail "the save dialog stays open after Escape"
wait_listing_equals "$BB_DIR/expected" 10

focus "$MAIN"
key ctrl+w
wait_app_exit 20 || fail "Ctrl+W did not close the window"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after Ctrl+W"

# A path that is no folder: listed as the chooser would deliver it, and
# the reason shown in the window too, for a user with no terminal.
start_app "$BB_DIR/missing"
read_error_dialog "$BB_DIR/error" 30
printf "Cannot open folder '%s': No such file or directory.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program." \
  "$BB_DIR/missing" | cmp -s - "$BB_DIR/error" || fail "the error dialog's text differs: $(cat "$BB_DIR/error")"
key alt+o
"$XWIN" gone "$ERROR" 10000 || fail "OK does not close the error dialog"
printf '%s\n' "$BB_DIR/missing" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 30
grep -qxF "verlamo: cannot open folder '$BB_DIR/missing': No such file or directory" "$BB_DIR/app.err" ||
  fail "no word of the missing folder"
focus "$MAIN"
key ctrl+q
wait_app_exit 20 || fail "Ctrl+Q did not close the window"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after Ctrl+Q"
