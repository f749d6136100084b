#!/usr/bin/env bash
# A listing that outgrows its memory ceiling (set low through
# VERLAMO_LISTING_MEMORY) stops: the error dialog says so and how many
# lines the text area holds, OK goes on with those lines in the window,
# and closing it ends the program with exit code 0. The tree is a few
# links that reach one folder a thousand times. Started with room enough,
# the program lists the whole tree, and the stopped listing is how it
# begins.
BB_NEED=xclip
. "$(dirname "$0")/lib.sh"

top=$BB_DIR/tree levels=$BB_DIR/tree/levels root=$BB_DIR/tree/root
mkdir -p "$levels/L1" "$levels/L2" "$levels/L3" "$root"
(cd "$levels/L3" && seq -f 'file-%g.txt' 1 30 | xargs touch)
for k in 0 1 2 3 4 5 6 7 8 9; do
  ln -s "$levels/L1" "$root/a$k"
  ln -s "$levels/L2" "$levels/L1/b$k"
  ln -s "$levels/L3" "$levels/L2/c$k"
done
whole_lines=$((1 + 10 + 100 + 1000 + 1000 * 30))

VERLAMO_LISTING_MEMORY=1M start_app
choose_folder "$root"
ERROR=$(wait_window verlamo 60)
[ "$(wc -l <<<"$ERROR")" -eq 1 ] || fail "more than one window titled verlamo"
focus "$ERROR"
clipboard_reset
key shift+Tab ctrl+c
clipboard_wait_copy "$BB_DIR/error"
n=$(sed -n '1s/^The listing was stopped because it grew too large: it holds \([0-9][0-9]*\) lines\.$/\1/p' "$BB_DIR/error")
[ -n "$n" ] || { cat "$BB_DIR/error" >&2; fail "the error dialog does not say the listing was stopped"; }
printf 'The listing was stopped because it grew too large: it holds %s lines.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.' \
  "$n" | cmp -s - "$BB_DIR/error" || fail "the error dialog's text differs: $(cat "$BB_DIR/error")"
[ "$n" -gt 1 ] && [ "$n" -lt "$whole_lines" ] || fail "stopped at $n lines, of $whole_lines"
key alt+o
"$XWIN" gone "$ERROR" 10000 || fail "OK does not close the error dialog"
read_listing "$BB_DIR/part"
[ "$(wc -l <"$BB_DIR/part")" -eq "$n" ] || fail "the text area holds $(wc -l <"$BB_DIR/part") lines, the dialog said $n"
# Nothing more comes once the program has nothing left to do.
app_idle_for 1 30 || fail "the program still works 30 s after the stop"
app_running || fail "the program ended after the stop"
read_listing "$BB_DIR/after"
[ "$(wc -l <"$BB_DIR/after")" -eq "$n" ] || fail "lines were added after the stop"
log "stopped at $n of $whole_lines lines"
"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE, not 0"

# With room enough: the whole tree.
start_app
choose_folder "$root"
expected_listing "$root" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 120
cp "$BB_DIR/actual" "$BB_DIR/whole"
[ "$(wc -l <"$BB_DIR/whole")" -eq "$whole_lines" ] || fail "the whole listing has $(wc -l <"$BB_DIR/whole") lines, not $whole_lines"
! "$XWIN" find "$APP_PID" verlamo 0 >/dev/null || fail "an error dialog came up for a tree that fits"
head -n "$n" "$BB_DIR/whole" | cmp -s - "$BB_DIR/part" || fail "the stopped listing is not how the whole one begins"
"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE, not 0"
