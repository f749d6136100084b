#!/usr/bin/env bash
# The main window: titled "Verlamo", an 881x700 client area centred on the
# screen, the folder button focused at start; closing it ends the program
# with exit code 0.
. "$(dirname "$0")/lib.sh"

read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
start_app

info=$(xwininfo -id "$MAIN")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$info")
height=$(awk '/^ *Height:/ { print $2 }' <<<"$info")
x=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$info")
log "screen ${screen_w}x$screen_h, window ${width}x$height at $x,$y"
[ "$width" -eq 881 ] && [ "$height" -eq 700 ] || fail "client area is ${width}x$height, not 881x700"
# Centred: the margins left and right (above and below) differ by at most 1.
dx=$((screen_w - width - 2 * x))
dy=$((screen_h - height - 2 * y))
[ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] || fail "window at $x,$y is not centred on ${screen_w}x$screen_h"

# The folder button has the focus: Space, with nothing clicked, opens the
# chooser. Escape closes it again and the window stays.
focus "$MAIN"
key space
chooser=$(wait_window "Select Directory" 20)
focus "$chooser"
key Escape
"$XWIN" gone "$chooser" 20000 || fail "Escape does not close the chooser"
app_running || fail "the program ended when the chooser was cancelled"

"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after closing the window, not 0"
