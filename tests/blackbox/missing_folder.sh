#!/usr/bin/env bash
# A typed path of a folder that does not exist is delivered as typed: the
# listing is the header line alone, and choosing creates nothing on disk
# (the toolkit's chooser makes such a folder unless it is kept from it).
. "$(dirname "$0")/lib.sh"

parent=$BB_DIR/parent
mkdir -p "$parent/present"
find "$parent" "$HOME" | sort >"$BB_DIR/before"

start_app
choose_folder "$parent/absent"
printf '%s\n' "$parent/absent" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 10

[ ! -e "$parent/absent" ] || fail "choosing created $parent/absent"
# GTK keeps its chooser settings in gtk-2.0/ whatever a program does; all
# else (the recent-files list among it) must stay as it was.
find "$parent" "$HOME" -path "$XDG_CONFIG_HOME/gtk-2.0" -prune -o -print | sort >"$BB_DIR/after"
diff -u "$BB_DIR/before" "$BB_DIR/after" >&2 || fail "choosing created files"

# A missing folder deeper down: also delivered as typed, nothing made.
choose_folder "$parent/absent/deeper"
printf '%s\n' "$parent/absent/deeper" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 10
[ ! -e "$parent/absent" ] || fail "choosing created $parent/absent"
app_running || fail "the program ended"
