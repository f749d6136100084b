#!/usr/bin/env bash
# The HTML form as a browser shows it: the odd-name fixture's page rendered
# by headless Chromium into a PNG, to be looked at (not part of the suite:
# what a page looks like takes a person to judge).
#
#   forms_screenshot.sh VERLAMO_BINARY MAKE_ODD_TREE_BINARY OUTPUT.png
set -euo pipefail
VERLAMO=$(realpath "${1:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY OUTPUT.png}")
MAKE_ODD_TREE=$(realpath "${2:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY OUTPUT.png}")
png=$(realpath "${3:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY OUTPUT.png}")
command -v chromium >/dev/null || { echo "forms_screenshot: chromium is missing (apt-get install chromium)" >&2; exit 1; }
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-shot.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
"$MAKE_ODD_TREE" "$work/odd"
for name in '<script>alert(1)' 'say "hi" & <b>bold' $'ctl\x01end'; do : >"$work/odd/real/$name"; done
"$VERLAMO" --print --format html --human --report --sort name "$work/odd" >"$work/page.html"
rm -f "$png"
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" --window-size=900,1400 \
  --screenshot="$png" "file://$work/page.html" 2>"$work/chromium.log" || { cat "$work/chromium.log" >&2; exit 1; }
[ -s "$png" ] || { echo "forms_screenshot: no screenshot made" >&2; exit 1; }
echo "forms_screenshot: $png"
