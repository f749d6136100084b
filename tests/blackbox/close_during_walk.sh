#!/usr/bin/env bash
# Closing the window during a long walk ends the walk at once: the program
# exits within 5 s of the close, with exit code 0.
. "$(dirname "$0")/lib.sh"

make_slow_tree "$BB_DIR/slow"
start_app
choose_folder "$SLOW_ROOT"
read_mid_walk "$BB_DIR/actual"
log "walk running, $MID_LINES lines so far; closing"
"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed during a walk"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after closing during a walk, not 0"
