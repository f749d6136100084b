#!/usr/bin/env bash
# A long listing (some 100k lines) taken elsewhere and back through the
# clipboard: select all and copy give another program the very text the
# print form writes; cut, then paste back, leave the text to save as it
# was; a paste of another program's text replaces the selection.
# A long listing goes through the clipboard five times: more time than most.
BB_LIMIT=${BB_LIMIT:-290}
BB_NEED=xclip
. "$(dirname "$0")/lib.sh"

tree=$BB_DIR/tree
for d in $(seq 1 500); do
  mkdir -p "$tree/folder$d/sub"
  seq -f "$tree/folder$d/file%g.txt" 1 100 | xargs touch
  seq -f "$tree/folder$d/sub/f%g" 1 99 | xargs touch
done
"$VERLAMO" --print --strip-ext "$tree" >"$BB_DIR/expected" || fail "the print form failed"
lines=$(wc -l <"$BB_DIR/expected")
[ "$lines" -gt 100000 ] || fail "the listing has $lines lines, fewer than meant"

start_app "$tree"
# Select all, copy, read with xclip: again until the walk is over.
wait_listing_equals "$BB_DIR/expected" 120
save_as "$BB_DIR/first.txt"
wait_for 20 cmp -s "$BB_DIR/first.txt" "$BB_DIR/expected" || fail "the first save differs from the listing"

clipboard_reset
click "$MAIN" 440 400
key ctrl+a ctrl+x
clipboard_wait_copy "$BB_DIR/cut"
cmp -s "$BB_DIR/cut" "$BB_DIR/expected" || fail "what Ctrl+X put on the clipboard is not the listing"
key ctrl+v
# The paste is in once the program has nothing left to do.
app_idle_for 1 120 || fail "the program still works 120 s after Ctrl+V"
save_as "$BB_DIR/second.txt"
wait_for 20 cmp -s "$BB_DIR/second.txt" "$BB_DIR/first.txt" || {
  log "saved after cut and paste: $(wc -l <"$BB_DIR/second.txt") lines, first save $lines"
  fail "the save after cut and paste differs from the first"
}

# Another program's long text, pasted over the whole selection.
sed 's/^/x/' "$BB_DIR/expected" >"$BB_DIR/theirs"
xclip -quiet -selection clipboard -i "$BB_DIR/theirs" >/dev/null 2>&1 &
BB_BG_PIDS+=($!)
wait_for 10 bash -c 'xclip -selection clipboard -o 2>/dev/null | cmp -s - "$0"' "$BB_DIR/theirs" ||
  fail "cannot put the text on the clipboard"
click "$MAIN" 440 400
key ctrl+a ctrl+v
app_idle_for 1 120 || fail "the program still works 120 s after Ctrl+V of another program's text"
save_as "$BB_DIR/third.txt"
wait_for 20 cmp -s "$BB_DIR/third.txt" "$BB_DIR/theirs" || fail "the save after pasting another program's text differs from it"

"$XWIN" close "$MAIN"
wait_app_exit 10 || fail "the program still runs 10 s after its window was closed"
