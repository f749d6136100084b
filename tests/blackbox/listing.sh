#!/usr/bin/env bash
# A folder chosen in the real chooser is listed in the text area: its
# physical path, then its tree depth first, files before subfolders, one
# tab per level, extensions out.
. "$(dirname "$0")/lib.sh"

# The fixture: nested folders, files with one, two and no extensions, dot
# names, a link to a folder elsewhere, a link back up (a cycle) and a
# dangling link. Chosen through a link, so the header must be resolved.
fx=$BB_DIR/fixture
mkdir -p "$fx/alpha/beta/gamma" "$fx/empty" "$fx/dot.dir/inner" "$BB_DIR/elsewhere/kept"
echo a >"$fx/readme.txt"
echo b >"$fx/alpha/archive.tar.gz"
echo c >"$fx/alpha/beta/gamma/noext"
echo d >"$fx/.hidden"
echo e >"$fx/dot.dir/plain"
echo f >"$BB_DIR/elsewhere/kept/deep.md"
ln -s "$BB_DIR/elsewhere" "$fx/alpha/to_elsewhere"
ln -s .. "$fx/alpha/beta/up"
ln -s "$BB_DIR/missing" "$fx/dangling"
ln -s fixture "$BB_DIR/via_link"

expected_listing "$fx" >"$BB_DIR/expected"
# The oracle above follows the same rules; pin the lines that matter so a
# shared mistake cannot pass unnoticed.
for line in "$fx" $'\treadme' $'\t' $'\talpha' $'\t\tarchive.tar' $'\t\tbeta' $'\t\t\tgamma' $'\t\t\t\tnoext' \
  $'\t\t\tup' $'\t\tto_elsewhere' $'\t\t\tkept' $'\t\t\t\tdeep' $'\tdot.dir' $'\t\tplain' $'\t\tinner' $'\tempty'; do
  grep -qxF -- "$line" "$BB_DIR/expected" || fail "oracle lacks line '$line'"
done
[ "$(wc -l <"$BB_DIR/expected")" -eq 16 ] || fail "oracle gives $(wc -l <"$BB_DIR/expected") lines, not 16"

start_app
choose_folder "$BB_DIR/via_link"
wait_listing_equals "$BB_DIR/expected" 30

# Independent of the oracle's ordering: in each folder the file lines come
# before the first subfolder line, and a subfolder's tree follows its line.
line_no() { grep -nxF -- "$1" "$BB_DIR/actual" | cut -d: -f1; }
[ "$(line_no $'\treadme')" -lt "$(line_no $'\talpha')" ] &&
  [ "$(line_no $'\t')" -lt "$(line_no $'\tdot.dir')" ] &&
  [ "$(line_no $'\t\tarchive.tar')" -lt "$(line_no $'\t\tbeta')" ] &&
  [ "$(line_no $'\t\tplain')" -lt "$(line_no $'\t\tinner')" ] ||
  fail "a file line comes after a subfolder line of its folder"
[ "$(line_no $'\t\t\tkept')" -eq $(($(line_no $'\t\tto_elsewhere') + 1)) ] &&
  [ "$(line_no $'\t\t\t\tnoext')" -eq $(($(line_no $'\t\t\tgamma') + 1)) ] &&
  [ "$(line_no $'\t\t\t\tdeep')" -eq $(($(line_no $'\t\t\tkept') + 1)) ] ||
  fail "a subfolder's tree does not follow its line"
