#!/usr/bin/env bash
# Saving to a FIFO through the real save dialog never stops the window.
# Without a reader: the error dialog gives the kernel's text at once, and
# the program holds nothing of the FIFO open. With a reader that reads
# slowly: the window is painted again and its text copied while the save
# waits, and every byte arrives in order. With a reader that reads nothing:
# closing the window ends the program within 5 s, with exit code 0.
BB_NEED=xclip
. "$(dirname "$0")/lib.sh"

# About 600 KB of listing: ten times what a pipe holds.
fx=$BB_DIR/fixture
mkdir -p "$fx"
(cd "$fx" && seq -f 'a-file-with-a-rather-long-name-%06g.txt' 1 16000 | xargs touch)
expected_listing "$fx" >"$BB_DIR/expected"

# The descriptors of the program that lead to $1.
open_in_app() {
  local fd n=0
  for fd in /proc/"$APP_PID"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && n=$((n + 1))
  done
  echo "$n"
}

start_app
choose_folder "$fx"
wait_listing_equals "$BB_DIR/expected" 60
cp "$BB_DIR/actual" "$BB_DIR/listing"

# No reader.
none=$BB_DIR/none.fifo
mkfifo "$none"
save_as "$none"
ERROR=$(wait_window verlamo 20)
focus "$ERROR"
clipboard_reset
key shift+Tab ctrl+c
clipboard_wait_copy "$BB_DIR/error"
printf 'Unable to create file "%s": No such device or address.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.' \
  "$none" >"$BB_DIR/error.expected"
cmp -s "$BB_DIR/error.expected" "$BB_DIR/error" || {
  diff -u "$BB_DIR/error.expected" "$BB_DIR/error" >&2
  fail "the error dialog's text differs"
}
key alt+o
"$XWIN" gone "$ERROR" 10000 || fail "OK does not close the error dialog"
[ "$(open_in_app "$none")" -eq 0 ] || fail "the program keeps the FIFO open after the failed save"

# A slow reader: 4 KiB at a time, and after the first 64 KiB it waits for
# the gate, which opens once the window has answered.
slow=$BB_DIR/slow.fifo received=$BB_DIR/received gate=$BB_DIR/gate
mkfifo "$slow"
(
  exec 3<"$slow"
  got=0
  while :; do
    if [ "$got" -ge 65536 ] && [ ! -e "$gate" ]; then sleep 0.05; continue; fi
    n=$(dd bs=4096 count=1 status=none <&3 | tee -a "$received" | wc -c)
    [ "$n" -gt 0 ] || break
    got=$((got + n))
    sleep 0.01
  done
) </dev/null >/dev/null 2>&1 &
reader=$!
BB_BG_PIDS+=("$reader")
save_as "$slow"
wait_for 30 bash -c '[ "$(stat -c %s "$0" 2>/dev/null || echo 0)" -ge 65536 ]' "$received" ||
  fail "the reader got no bytes"
panel_painted_again "while the save waited for its reader"
read_listing "$BB_DIR/during"
cmp -s "$BB_DIR/listing" "$BB_DIR/during" || fail "the text read back while the save waited differs"
kill -0 "$reader" 2>/dev/null || fail "the reader ended before the gate opened"
log "window answered with $(stat -c %s "$received") bytes received; opening the gate"
touch "$gate"
wait_for 120 bash -c '! kill -0 "$0" 2>/dev/null' "$reader" || fail "the reader did not get to the end"
cmp -s "$BB_DIR/listing" "$received" || fail "the bytes read from the FIFO differ from the listing"
[ "$(open_in_app "$slow")" -eq 0 ] || fail "the program keeps the FIFO open after the save"
! "$XWIN" find "$APP_PID" verlamo 0 >/dev/null || fail "an error dialog came up for a save that worked"

# A reader that reads nothing: the save waits, the window does not.
stuck=$BB_DIR/stuck.fifo
mkfifo "$stuck"
( exec 3<"$stuck"; exec sleep "$BB_LIMIT" ) </dev/null >/dev/null 2>&1 &
BB_BG_PIDS+=($!)
save_as "$stuck"
wait_for 10 bash -c '[ "$(ls -l /proc/"$0"/fd 2>/dev/null | grep -c -F "$1")" -gt 0 ]' "$APP_PID" "$stuck" ||
  fail "the program never opened the stuck FIFO"
read_listing "$BB_DIR/during"
cmp -s "$BB_DIR/listing" "$BB_DIR/during" || fail "the text read back while the save was stuck differs"
"$XWIN" close "$MAIN"
wait_app_exit 5 || fail "the program still runs 5 s after its window was closed during a stuck save"
[ "$APP_CODE" -eq 0 ] || fail "exit code $APP_CODE after closing during a stuck save, not 0"
