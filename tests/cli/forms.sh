#!/usr/bin/env bash
# The print form's output forms, each read by what reads it: tree itself
# for --format tree, Python's json and csv, tidy for the HTML page, cmark
# for the Markdown list; sizes, times and counts against stat, tree -h and
# tree's report; the usage errors of the form options.
#
#   forms.sh VERLAMO_BINARY MAKE_ODD_TREE_BINARY
set -euo pipefail
VERLAMO=$(realpath "${1:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY}")
MAKE_ODD_TREE=$(realpath "${2:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY}")
CHECK=$(dirname "$(realpath "$0")")/forms_check.py
for tool in tree python3 tidy cmark; do
  command -v "$tool" >/dev/null || { echo "forms: $tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
done
unset DISPLAY
export LC_ALL=C.UTF-8 TZ=JST-9

work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-forms.XXXXXX")
work=$(cd "$work" && pwd -P)
# The fixture holds folders that cannot be read or searched.
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
check() { python3 "$CHECK" "$@" || failed=1; }
# run NAME ARG...: the print form's output in $work/NAME; exit status 0, nothing on stderr.
run() {
  run_in . "$@"
}
# run_in FOLDER NAME ARG...: the same, run in FOLDER.
run_in() {
  local folder=$1 name=$2 status=0
  shift 2
  (cd "$folder" && exec "$VERLAMO" --print "$@") >"$work/$name" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "verlamo --print $* (in $folder): exit status $status"
  [ ! -s "$work/err" ] || fail "verlamo --print $* (in $folder): $(cat "$work/err")"
}

# The odd-name fixture, its unreadable folders opened up (what tree and we
# may list in them is not the forms' business), with names that each
# format must escape: quotes, backslashes, commas, control characters,
# markup of HTML and Markdown.
odd=$work/odd
"$MAKE_ODD_TREE" "$odd"
chmod 0755 "$odd/noread" "$odd/nosearch"
# shellcheck disable=SC2016 # backquotes in a name, not a command
for name in 'say "hi"' 'back\slash' 'a,b,c' $'ctl\x01\x1f\x7fend' $'tab\tname' $'cr\rname' '<script>alert(1)' \
    '&amp; <b>bold' '*star* _under_' '1. not a list' '# not a heading' ' lead and trail ' '[link](x)' \
    '`code`' '- dash' '+plus' '<!-- comment' '---' '___' '> quote' '    four' 'trail  ' '```fence' '~~~' \
    '[ref]: url' '![img](x)' '&copy; &#65; &#x41;' '2) item' '\*' '\' '**bold**' 'snake_case_name' \
    '~~struck~~' '|a|b|' $'\\\x01'; do
  printf 'x' >"$odd/real/$name"
done
mkdir "$odd/real/sub/<i>folder"
printf '%05000d' 0 >"$odd/real/sub/<i>folder/five thousand"

# tree: the same lines as tree draws them, in name order, run in the
# folder: "." on the top line, as tree names it.
run_in "$odd" tree.out --format tree --sort name .
(cd "$odd" && tree -a -l --filesfirst --noreport -N .) >"$work/tree.ref"
check tree "$work/tree.out" "$work/tree.ref" to_dir
run_in "$odd" tree-ascii.out --format tree --ascii --sort name .
(cd "$odd" && tree -a -l --filesfirst --noreport -N --charset=ascii .) >"$work/tree-ascii.ref"
check tree "$work/tree-ascii.out" "$work/tree-ascii.ref" to_dir
# The forms that name the folder on their top line name it as given; the
# text form keeps the window's header, the physical path.
run_in "$odd/real" top.tree --format tree ../real/
[ "$(head -n 1 "$work/top.tree")" = "../real/" ] || fail "tree: top line $(head -n 1 "$work/top.tree")"
run_in "$odd/real" top.md --format markdown .
[ "$(head -n 1 "$work/top.md")" = "- ." ] || fail "markdown: top line $(head -n 1 "$work/top.md")"
run_in "$odd/real" top.json --format json .
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))[0]["name"] == ".", "json"' "$work/top.json" ||
  fail "json: the top folder is not named '.'"
run_in "$odd/real" top.html --format html .
grep -q '<title>\.</title>' "$work/top.html" || fail "html: the title is not '.': $(grep -m1 title "$work/top.html")"
run_in "$odd/real" top.txt .
[ "$(head -n 1 "$work/top.txt")" = "$odd/real" ] || fail "text: top line $(head -n 1 "$work/top.txt")"


# JSON: parsed, the same tree as the text listing, in every setting that
# changes what is listed; sizes as stat gives them.
run text.out --sort name "$odd"
run json.out --format json --sort name "$odd"
check json "$work/json.out" "$work/text.out"
for opts in "--folders-only" "--strip-ext" "--folders-only --strip-ext"; do
  # shellcheck disable=SC2086
  run text2.out $opts "$odd"
  # shellcheck disable=SC2086
  run json2.out --format json $opts "$odd"
  check json "$work/json2.out" "$work/text2.out"
done
run json-size.out --format json --size --sort name "$odd"
check json "$work/json-size.out" "$work/text.out"
check json-sizes "$work/json-size.out" "$odd"

# HTML: tidy finds no error, the names are the list items, no script.
run page.html --format html --sort name "$odd"
tidy -errors -q "$work/page.html" >"$work/tidy" 2>&1 || true
[ ! -s "$work/tidy" ] || fail "tidy: $(cat "$work/tidy")"
check html "$work/page.html" "$work/json.out"
grep -q '<meta charset="utf-8">' "$work/page.html" || fail "the page declares no UTF-8"
if grep -qiE '<script|<link|src=|href=' "$work/page.html"; then fail "the page refers outside itself"; fi

# Markdown: cmark renders exactly the names as the list's items.
run list.md --format markdown --sort name "$odd"
cmark "$work/list.md" >"$work/list.html"
check markdown "$work/list.html" "$work/json.out"
# And so for names made at random of the marks Markdown reads, each at
# every place; plain names come out as they are, byte for byte.
marks=$work/marks
mkdir "$marks"
python3 - "$marks" <<'PY'
import os, random, sys
rng = random.Random(28)
alphabet = "#>+-*_`[]()<>&;\\!|~ .1)=:xa9\t"
made = set()
while len(made) < 600:
    name = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 7)))
    if name not in (".", "..") and name not in made:
        made.add(name)
        open(os.path.join(sys.argv[1], name), "w").close()
PY
run marks.md --format markdown --sort name "$marks"
cmark "$work/marks.md" >"$work/marks.html"
run marks.json --format json --sort name "$marks"
check markdown "$work/marks.html" "$work/marks.json"
plain=$work/plain
mkdir -p "$plain/docs/notes v2" "$plain/src"
touch "$plain/README.md" "$plain/.clang-format" "$plain/src/main_loop.c" "$plain/docs/notes v2/todo (old).txt" \
  "$plain/C++ & co!" "$plain/backup~" "$plain/12.txt"
run plain.md --format markdown --sort name "$plain"
want="- $plain
  - .clang-format
  - 12.txt
  - C++ & co!
  - README.md
  - backup~
  - docs
    - notes v2
      - todo (old).txt
  - src
    - main_loop.c"
[ "$(cat "$work/plain.md")" = "$want" ] || fail "plain names in Markdown:"$'\n'"$(cat "$work/plain.md")"

# CSV: parsed, one row per entry with stat's size and time.
run table.csv --format csv --sort name "$odd"
check csv "$work/table.csv" "$work/json.out" "$odd"

# CSV times of early and far years, on a file system that keeps them
# (tmpfs): four digits from 0000 to 9999, which Python's fromisoformat
# reads from the year 1 on; outside them a sign and six digits.
if years=$(mktemp -d /dev/shm/verlamo-years.XXXXXX 2>/dev/null); then
  # SECONDS, and the time as written in the zone of TZ (+09:00).
  while read -r seconds want; do
    touch -d "@$seconds" "$years/$want"
  done <<'TIMES'
-62135596800 0001-01-01T09:00:00+09:00
-61783066433 0012-03-04T14:06:07+09:00
-30610224001 1000-01-01T08:59:59+09:00
-30610256401 0999-12-31T23:59:59+09:00
-62135629201 0000-12-31T23:59:59+09:00
-62167251601 -000001-12-31T23:59:59+09:00
253402268400 +010000-01-01T00:00:00+09:00
TIMES
  "$VERLAMO" --print --format csv "$years" >"$work/years.csv" || fail "--format csv on $years"
  python3 - "$work/years.csv" "$years" <<'PY' || failed=1
import csv, datetime, os, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))[1:]
bad = [f"{name}: written {when!r}" for name, _, _, when in rows if when != name]
for name, _, _, when in rows:
    if when == name and when[0] not in "+-" and not when.startswith("0000"):  # the years datetime knows
        at = datetime.datetime.fromisoformat(when)
        if int(at.timestamp()) != int(os.stat(os.path.join(sys.argv[2], name)).st_mtime):
            bad.append(f"{name}: {when} is not the file's time")
if len(rows) != 7 or bad:
    sys.exit("FAIL: CSV times: " + "; ".join(bad or [f"{len(rows)} rows"]))
PY
  rm -rf "$years"
fi

# Sizes as tree -h rounds them, files of every size range (sparse).
sizes=$work/sizes
mkdir "$sizes"
for s in 0 1 1023 1024 1075 1076 10188 10189 10239 10240 1048575 1048576 10485759 10485760 1073741823 \
    1073741824 5000000000 1099511627776; do
  truncate -s "$s" "$sizes/f$s"
done
run sizes.out --format tree --human "$sizes"
(cd "$sizes" && tree -h -a --noreport -i .) >"$work/sizes.ref"
check sizes "$work/sizes.out" "$work/sizes.ref"
run sizes-text.out --human "$sizes"
check sizes "$work/sizes-text.out" "$work/sizes.ref"

# Counts: --report against tree's report on trees without links; tree
# also counts the chosen folder once it holds anything.
counts=$work/counts
mkdir -p "$counts/empty" "$counts/one/d" "$counts/many/a/b/c" "$counts/many/e" "$counts/files"
touch "$counts/one/f" "$counts/many/a/x" "$counts/many/a/b/y" "$counts/many/a/b/c/z" "$counts/files/1" \
  "$counts/files/2"
for t in empty one many files; do
  for mode in "" --folders-only; do
    tree_mode=
    [ -n "$mode" ] && tree_mode=-d
    # shellcheck disable=SC2086
    ref=$(tree -a $tree_mode "$counts/$t" | tail -n 1)
    read -r dirs _ files _ <<<"${ref//,/}"
    type=
    [ -n "$mode" ] && type="-type d"
    # shellcheck disable=SC2086
    [ "$(find "$counts/$t" -mindepth 1 $type | head -n 1)" ] && dirs=$((dirs - 1))
    want="$dirs director$([ "$dirs" = 1 ] && echo y || echo ies)"
    [ -z "$mode" ] && want+=", $files file$([ "$files" = 1 ] || echo s)"
    for format in text tree markdown; do
      # shellcheck disable=SC2086
      run report.out --format $format --report $mode "$counts/$t"
      [ "$(tail -n 2 "$work/report.out")" = $'\n'"$want" ] ||
        fail "$format --report $mode on $t: $(tail -n 1 "$work/report.out"), tree says $ref"
    done
    # shellcheck disable=SC2086
    run report.json --format json $mode "$counts/$t"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))[-1]; print(r["directories"], r.get("files", "-"))' \
      "$work/report.json" >"$work/report.got"
    want="$dirs $files"
    [ -n "$mode" ] && want="$dirs -"
    [ "$(cat "$work/report.got")" = "$want" ] || fail "json $mode on $t: $(cat "$work/report.got"), tree says $ref"
  done
done

# --du: each folder the sum of the files below it, the whole in the report.
du=$work/du
mkdir -p "$du/a/b/c" "$du/e"
printf '%01d' 0 >"$du/t"
printf '%010d' 0 >"$du/a/x"
printf '%0200d' 0 >"$du/a/b/y"
printf '%03000d' 0 >"$du/a/b/c/z"
total=$(find "$du" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
run du.out --format tree --du --report --sort name "$du"
want="$du
├── t  [1]
├── a  [3210]
│   ├── x  [10]
│   └── b  [3200]
│       ├── y  [200]
│       └── c  [3000]
│           └── z  [3000]
└── e  [0]

$total bytes used in 4 directories, 4 files"
[ "$(cat "$work/du.out")" = "$want" ] || fail "--du:"$'\n'"$(cat "$work/du.out")"
# Folders only: the files still count.
run du.out --format tree --du --report --folders-only --sort name "$du"
want="$du
├── a  [3210]
│   └── b  [3200]
│       └── c  [3000]
└── e  [0]

$total bytes used in 4 directories"
[ "$(cat "$work/du.out")" = "$want" ] || fail "--du --folders-only:"$'\n'"$(cat "$work/du.out")"
# With --max-depth each folder listed still has the total of every file
# below it, listed or not, as du --max-depth gives; what a rule leaves out
# does not count. The sums are find's.
sum() {  # FOLDER [FIND_TEST...]: the sizes of the files below FOLDER
  local folder=$1
  shift
  find "$folder" -type f "$@" -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'
}
run du.out --format tree --du --report --max-depth 1 --sort name "$du"
want="$du
├── t  [1]
├── a  [$(sum "$du/a")]
└── e  [0]

$total bytes used in 2 directories, 1 file"
[ "$(cat "$work/du.out")" = "$want" ] || fail "--du --max-depth 1:"$'\n'"$(cat "$work/du.out")"
T=$'\t'
run du.out --du --report --max-depth 2 --exclude z --folders-only --sort name "$du"
want="$du
${T}a  [$(sum "$du/a" ! -name z)]
${T}${T}b  [$(sum "$du/a/b" ! -name z)]
${T}e  [0]

$(sum "$du" ! -name z) bytes used in 3 directories"
[ "$(cat "$work/du.out")" = "$want" ] || fail "--du --max-depth 2 --exclude z --folders-only:"$'\n'"$(cat "$work/du.out")"
# JSON: the folders' sizes and the whole, against the same sums.
run du.json --format json --du --max-depth 1 "$du"
python3 - "$work/du.json" "$(sum "$du/a")" "$total" <<'PY' || fail "--format json --du --max-depth 1"
import json, sys
tree, report = json.load(open(sys.argv[1]))
sizes = {e["name"]: e.get("size") for e in tree["contents"]}
assert sizes == {"t": 1, "a": int(sys.argv[2]), "e": 0}, sizes
assert all("contents" not in e for e in tree["contents"]), tree
assert report["size"] == int(sys.argv[3]), report
PY

# Usage errors: one line, exit status 2, nothing on standard output.
usage_error() {  # MESSAGE ARG...
  local want=$1 status=0
  shift
  "$VERLAMO" "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "verlamo $*: exit status $status, not 2"
  [ ! -s "$work/out" ] || fail "verlamo $*: wrote to standard output"
  [ "$(head -n 1 "$work/err")" = "verlamo: $want" ] || fail "verlamo $*: $(head -n 1 "$work/err")"
}
usage_error "'--format' takes text, tree, json, html, markdown or csv, not 'xml'" --print --format xml "$odd"
usage_error "'--format' needs a FORM" --print "$odd" --format
usage_error "'--tab' shapes --format text alone" --print --format tree --tab "$odd"
usage_error "'--spaces' shapes --format text alone" --print --spaces 4 --format=json "$odd"
usage_error "'--ascii' shapes --format tree alone" --print --ascii --format html "$odd"
usage_error "'--ascii' shapes --format tree alone" --ascii "$odd"
# Given again, an option takes its last value.
"$VERLAMO" --print --format tree --format json "$odd" | python3 -c 'import json, sys; json.load(sys.stdin)' ||
  fail "--format tree --format json: not the JSON form"

[ "$failed" -eq 0 ] && echo "forms: passed"
exit "$failed"
