#!/usr/bin/env bash
# The window keeps answering during a long walk: a part of it that was
# covered and uncovered is painted again, and the text area's contents can
# be read and grow from one read to the next.
. "$(dirname "$0")/lib.sh"

make_slow_tree "$BB_DIR/slow"
start_app
choose_folder "$SLOW_ROOT"
read_mid_walk "$BB_DIR/first"
first=$MID_LINES

# The top panel does not change during the walk (the pointer rests in the
# text area since the read).
panel_painted_again "of being uncovered during the walk"

end=$((SECONDS + 30))
while :; do
  read_mid_walk "$BB_DIR/second"
  [ "$MID_LINES" -gt "$first" ] && break
  [ "$SECONDS" -ge "$end" ] && fail "the listing did not grow in 30 s ($first, then $MID_LINES lines)"
done
log "lines read: $first, then $MID_LINES"
cmp -s "$BB_DIR/first" <(head -n "$first" "$BB_DIR/second") || fail "the earlier lines changed as the walk went on"

"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE, not 0"
