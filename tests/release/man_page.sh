#!/usr/bin/env bash
# The manual page renders without a warning (groff -ww: every kind; -wall
# leaves out undefined macros), with the Japanese captions on a UTF-8
# terminal and their meaning on an ASCII one, carries the version, and
# documents every option that the program's --help names.
#
#   man_page.sh MAN_PAGE VERSION PROGRAM
set -euo pipefail
page=${1:?usage: $0 MAN_PAGE VERSION PROGRAM}
version=${2:?usage: $0 MAN_PAGE VERSION PROGRAM}
program=${3:?usage: $0 MAN_PAGE VERSION PROGRAM}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-man.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for device in utf8 ascii; do
  groff -ww -k -man -T"$device" "$page" >"$work/$device.out" 2>"$work/$device.err" ||
    fail "groff -T$device failed"
  [ ! -s "$work/$device.err" ] || { cat "$work/$device.err" >&2; fail "groff -ww -T$device warns"; }
done
for locale in C.UTF-8 C; do
  LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" >"$work/man.$locale" 2>"$work/man.$locale.err" ||
    fail "man -l under $locale failed"
  [ ! -s "$work/man.$locale.err" ] || { cat "$work/man.$locale.err" >&2; fail "man --warnings under $locale warns"; }
done

grep -q "フォルダー選択" "$work/man.C.UTF-8" || fail "no Japanese caption on a UTF-8 terminal"
grep -q '"select folder"' "$work/man.C" || fail "no meaning of the caption on an ASCII terminal"
grep -q "^Verlamo $version " "$work/man.C" || fail "the footer does not name Verlamo $version"
if grep -n '@' "$work/man.C"; then fail "a placeholder was left unfilled"; fi

# The defaults the page states for --print, against what the program does
# without options: each stated once, as the one line "Defaults: A, B, C."
# of the source.
sed -n 's/^Defaults: \(.*\)\.$/\1/p' "$page" >"$work/defaults"
[ "$(wc -l <"$work/defaults")" -eq 1 ] || fail "the page has no single line of the --print defaults"
mkdir -p "$work/tree/sub"
touch "$work/tree/a.txt"
indent= files= name=
IFS=',' read -ra stated <"$work/defaults"
for item in "${stated[@]}"; do
  item=${item# }
  case $item in
    "indent by tabs") indent=${indent}$'\t' ;;
    "files listed") files=${files}yes ;;
    "folders only") files=${files}no ;;
    "extensions kept") name=${name}a.txt ;;
    "extensions left out") name=${name}a ;;
    *) fail "the page states a --print default the test does not know: '$item'" ;;
  esac
done
once=0
if [ "${#stated[@]}" -eq 3 ] && [ "$indent" = $'\t' ]; then
  case $files:$name in yes:a.txt | yes:a | no:a.txt | no:a) once=1 ;; esac
fi
[ "$once" = 1 ] || fail "the page does not state each default once: $(cat "$work/defaults")"
{
  (cd "$work/tree" && pwd -P)
  [ "$files" = no ] || printf '%s%s\n' "$indent" "$name"
  printf '%ssub\n' "$indent"
} >"$work/expected"
"$program" --print "$work/tree" >"$work/printed" || fail "$program --print failed"
diff -u "$work/expected" "$work/printed" >&2 || fail "--print without options differs from the defaults the page states"

# Every option of --help, as an option of the page's source ("\-\-print").
"$program" --help >"$work/help" || fail "$program --help failed"
grep -o -- '--[a-z][a-z-]*\|-h\b' "$work/help" | sort -u >"$work/options"
[ -s "$work/options" ] || fail "--help names no option"
sed 's/\\-/-/g' "$page" >"$work/source"
while read -r option; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$work/source" || fail "the page does not document $option"
done <"$work/options"
echo "man_page: ok"
