#!/usr/bin/env bash
# The chooser first shows the home folder; after a choice, the next opening
# starts in the folder holding the chosen one, with it selected: Open at
# once lists the same folder again.
. "$(dirname "$0")/lib.sh"

# Open (its mnemonic) as soon as the chooser is there.
open_at_once() {
  click_choose
  local d
  d=$(wait_window "Select Directory" 20)
  focus "$d"
  key alt+o
  "$XWIN" gone "$d" 20000 || fail "Open does not close the chooser"
}

# Waits for the walk to end (the program idle), leaving the listing in
# $BB_DIR/actual.
read_settled_listing() {
  app_idle_for 1 30 || fail "the program still works 30 s after the chooser closed"
  read_listing "$BB_DIR/actual"
}

# Siblings around the chosen folder, so listing the holder instead of the
# chosen one shows.
mkdir -p "$BB_DIR/holder/chosen/inner" "$BB_DIR/holder/sibling" "$HOME/in_home"
echo x >"$BB_DIR/holder/chosen/inner/file.txt"
echo y >"$BB_DIR/holder/top.txt"

start_app

open_at_once
read_settled_listing
[ "$(head -1 "$BB_DIR/actual")" = "$(cd "$HOME" && pwd -P)" ] ||
  fail "the first opening did not start in the home folder: header '$(head -1 "$BB_DIR/actual")'"
# (GTK keeps files of its own in the home folder; only ours is looked for.)
grep -qxF $'\tin_home' "$BB_DIR/actual" || fail "the home folder's listing lacks its folder in_home"

choose_folder "$BB_DIR/holder/chosen"
expected_listing "$BB_DIR/holder/chosen" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 30

# Twice: the memory holds across more than one opening.
for round in 1 2; do
  open_at_once
  wait_listing_equals "$BB_DIR/expected" 30
  log "opening $round after the choice listed the chosen folder again"
done
