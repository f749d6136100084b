#!/usr/bin/env bash
# Ctrl+P opens the print dialog over the window, wherever the focus is;
# Escape closes it with nothing printed. "Print to File" on a machine with
# no printer writes a PDF whose text is the listing, indentation included,
# under the header and "1 / 1"; the text area is left as it was.
. "$(dirname "$0")/lib.sh"

tree=$BB_DIR/tree
mkdir -p "$tree/with space" "$tree/日本"
touch "$tree/with space/a b.txt" "$tree/日本/ファイル.md" "$tree/plain.txt"
# The file printer writes output.pdf in the program's folder unless told
# otherwise.
out=$BB_DIR/out
mkdir -p "$out"
cd "$out"

start_app "$tree"
expected_listing "$tree" >"$BB_DIR/expected"
wait_listing_equals "$BB_DIR/expected" 30

# From the text area, then from the folder button (Tab in the text area
# moves the focus there): Escape closes it.
for where in "text area" "folder button"; do
  click "$MAIN" 440 400
  [ "$where" = "folder button" ] && key Tab
  key ctrl+p
  d=$(wait_window Print 20)
  key Escape
  "$XWIN" gone "$d" 20000 || fail "the print dialog stays open after Escape (Ctrl+P from the $where)"
done
[ -z "$(ls -A "$out")" ] || fail "Escape left files behind: $(ls -A "$out")"

# Print to File: the only printer here; chosen in the list, then Print.
focus "$MAIN"
key ctrl+p
d=$(wait_window Print 20)
focus "$d"
xdotool mousemove --window "$d" 78 94 click 1
wait_for 10 bash -c '[ "$(xdotool getwindowfocus)" = "$0" ]' "$d" || fail "the print dialog lost the focus"
key alt+p
"$XWIN" gone "$d" 20000 || fail "the print dialog stays open after Print"
wait_for 30 test -s "$out/output.pdf" || fail "no output.pdf after Print to File"
# Written in the background: done once pdftotext reads the whole page.
wait_for 30 bash -c 'pdftotext -layout "$0" - 2>/dev/null | grep -q "1 / 1"' "$out/output.pdf" ||
  fail "output.pdf holds no page with its number"
pdftotext -layout "$out/output.pdf" "$BB_DIR/printed" || fail "pdftotext cannot read output.pdf"

# The header row, then the listing's lines. Indentation is compared for
# the ASCII lines: pdftotext sets the blanks before a wide glyph by that
# glyph's width.
head -1 "$BB_DIR/printed" | grep -qE "^$tree +1 / 1\$" || fail "no header '$tree ... 1 / 1': $(head -1 "$BB_DIR/printed")"
tail -n +2 "$BB_DIR/printed" | tr -d '\f' | sed -e 's/ *$//' -e '/^$/d' >"$BB_DIR/body"
expand -t 8 "$BB_DIR/expected" >"$BB_DIR/expected_expanded"
[ "$(wc -l <"$BB_DIR/body")" -eq "$(wc -l <"$BB_DIR/expected")" ] ||
  { diff "$BB_DIR/expected_expanded" "$BB_DIR/body" >&2 || true; fail "the print has not the listing's line count"; }
n=0
while IFS= read -r want <&3 && IFS= read -r got <&4; do
  n=$((n + 1))
  if LC_ALL=C grep -q '[^ -~]' <<<"$want"; then
    [ "$(sed 's/^ *//' <<<"$got")" = "$(sed 's/^ *//' <<<"$want")" ] || fail "line $n: '$got', not '$want'"
    [[ "$want" != " "* ]] || [[ "$got" == " "* ]] || fail "line $n lost its indentation: '$got'"
  else
    [ "$got" = "$want" ] || fail "line $n: '$got', not '$want'"
  fi
done 3<"$BB_DIR/expected_expanded" 4<"$BB_DIR/body"
wait_listing_equals "$BB_DIR/expected" 10

# A page as an image, for a person to look at (kept with VERLAMO_KEEP_PAGE).
pdftoppm -png -r 60 -f 1 -l 1 "$out/output.pdf" "$BB_DIR/page" || fail "pdftoppm cannot draw the page"
[ -s "$BB_DIR/page-1.png" ] || fail "pdftoppm drew no page"
[ -n "${VERLAMO_KEEP_PAGE:-}" ] && cp "$BB_DIR/page-1.png" "$VERLAMO_KEEP_PAGE"

focus "$MAIN"
key ctrl+q
wait_app_exit 20 || fail "Ctrl+Q did not close the window"
