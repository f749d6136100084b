#!/usr/bin/env bash
# Escape stops a long listing: the lines so far stay, no more come, the
# window answers, and the busy cursor it showed over the window is gone.
. "$(dirname "$0")/lib.sh"

# Without cursor themes the cursors are the X server's own, which do not
# move: the watch can be told by its picture.
export XCURSOR_PATH=$BB_DIR/no-cursor-themes
make_slow_tree "$BB_DIR/slow"
start_app "$SLOW_ROOT"
watch=$("$XWIN" watch-cursor) || fail "cannot read the cursor"
cursor_at() { "$XWIN" cursor "$MAIN" "$1" "$2"; }

read_mid_walk "$BB_DIR/mid"
# Over the panel and over the text area alike.
for point in "20 28" "440 400"; do
  [ "$(cursor_at $point)" = "$watch" ] || fail "no busy cursor at $point during the listing"
done
focus "$MAIN"
key Escape
read_listing "$BB_DIR/stopped"
lines=$(wc -l <"$BB_DIR/stopped")
[ "$lines" -ge "$MID_LINES" ] || fail "lines were lost: $lines after $MID_LINES"
[ "$lines" -lt "$SLOW_LINES" ] || fail "the listing ran to its end"
for point in "20 28" "440 400"; do
  wait_for 10 bash -c '[ "$("$0" cursor "$1" $2)" != "$3" ]' "$XWIN" "$MAIN" "$point" "$watch" ||
    fail "the busy cursor stays at $point after Escape"
done
app_idle_for 1 30 || fail "the program still works after Escape"
read_listing "$BB_DIR/later"
cmp -s "$BB_DIR/stopped" "$BB_DIR/later" || fail "the listing still grows after Escape"

# With no listing running, Escape changes nothing.
focus "$MAIN"
key Escape
read_listing "$BB_DIR/after_escape"
cmp -s "$BB_DIR/stopped" "$BB_DIR/after_escape" || fail "Escape changed the text"
app_running || fail "the program ended"
