#!/usr/bin/env bash
# --from-file: a listing's text read back and written in each form. The
# text form of the odd-name fixture's listings gives the tree lines and the
# Markdown that --print --format tree|markdown gives for the folder; JSON
# as --print's with the folders that hold nothing taken for files (text
# cannot tell them); an edited listing through a pipe; what cmark, tidy and
# Python's json make of the output; usage errors and unreadable files.
#
#   from_file.sh VERLAMO_BINARY MAKE_ODD_TREE_BINARY
set -euo pipefail
VERLAMO=$(realpath "${1:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY}")
MAKE_ODD_TREE=$(realpath "${2:?usage: $0 VERLAMO_BINARY MAKE_ODD_TREE_BINARY}")
for tool in python3 tidy cmark; do
  command -v "$tool" >/dev/null || { echo "from_file: $tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
done
unset DISPLAY
export LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-from-file.XXXXXX")
work=$(cd "$work" && pwd -P)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# same WHAT FILE FILE
same() { cmp -s "$2" "$3" || fail "$1 differ:"$'\n'"$(diff "$2" "$3" | head -n 20)"; }
# v OUT ARG...: the program's output in $work/OUT, its input $IN (none when
# unset); exit status 0, nothing on stderr.
v() {
  local out=$1 status=0
  shift
  "$VERLAMO" "$@" >"$work/$out" 2>"$work/err" <"${IN:-/dev/null}" || status=$?
  [ "$status" -eq 0 ] || fail "verlamo $*: exit status $status: $(cat "$work/err")"
  [ ! -s "$work/err" ] || fail "verlamo $*: $(cat "$work/err")"
}

odd=$work/odd
"$MAKE_ODD_TREE" "$odd"
# A name with a line break in it breaks its line in the text form: such a
# listing cannot be read back into the same entries, so those names stay
# out of both sides.
nobreak=(--exclude $'*\n*')

for unit in --tab "--spaces 3" "--spaces 2"; do
  # shellcheck disable=SC2086
  v text "${nobreak[@]}" --print $unit "$odd"
  for form in tree markdown; do
    v want.$form "${nobreak[@]}" --print --format $form "$odd"
    # shellcheck disable=SC2086
    v got.$form --from-file "$work/text" $unit --format $form
    same "$unit: --from-file --format $form and --print --format $form" "$work/got.$form" "$work/want.$form"
  done
  v want.ascii "${nobreak[@]}" --print --format tree --ascii "$odd"
  # shellcheck disable=SC2086
  IN=$work/text v got.ascii --from-file - --format tree --ascii $unit
  same "$unit: the ASCII tree" "$work/got.ascii" "$work/want.ascii"
  # The text form comes back as it went in.
  # shellcheck disable=SC2086
  v got.text --from-file "$work/text" $unit
  same "$unit: the text form read back" "$work/got.text" "$work/text"
done

# The tree lines read back: the same tree again, and the Markdown.
v got.tree2 --from-file "$work/want.tree" --format tree
same "the tree form read back" "$work/got.tree2" "$work/want.tree"
v got.md2 --from-file "$work/want.ascii" --format markdown
same "the ASCII tree form as Markdown" "$work/got.md2" "$work/want.markdown"

# JSON: --print's, each folder with nothing listed below it (empty,
# unreadable, a link that closes a loop) a file, the report counted so.
v text --print "${nobreak[@]}" "$odd"
v want.json --print --format json "${nobreak[@]}" "$odd"
v got.json --from-file "$work/text" --format json
python3 - "$work/want.json" "$work/got.json" <<'EOF' || failed=1
import json, sys
want, got = (json.load(open(p, "rb")) for p in sys.argv[1:3])
counts = {"directory": 0, "file": 0}
taken_for_files = []
def as_text_tells(entries):
    out = []
    for e in entries:
        e = dict(e)
        if e["type"] == "directory" and not e.get("contents"):
            e["type"] = "file"
            e.pop("contents", None)
            taken_for_files.append(e["name"])
        counts[e["type"]] += 1
        if "contents" in e:
            e["contents"] = as_text_tells(e["contents"])
        out.append(e)
    return out
want[0]["contents"] = as_text_tells(want[0]["contents"])
want[1] = {"type": "report", "directories": counts["directory"], "files": counts["file"]}
if got != want:
    print("FAIL: --from-file --format json is not --print's with empty folders as files", file=sys.stderr)
    print(json.dumps(got, indent=1)[:2000], file=sys.stderr)
    sys.exit(1)
if "empty" not in taken_for_files:
    print(f"FAIL: the fixture's empty folder is not among those taken for files: {taken_for_files}", file=sys.stderr)
    sys.exit(1)
EOF

# An edited listing through a pipe: lines taken out by grep, one put in.
proj=$work/proj
mkdir -p "$proj/src/lib" "$proj/node_modules/pkg" "$proj/docs"
touch "$proj/README" "$proj/src/main.c" "$proj/src/lib/x.c" "$proj/node_modules/pkg/index.js" "$proj/docs/a b.md"
"$VERLAMO" --print --sort name "$proj" | grep -v -e node_modules -e pkg -e index.js |
  "$VERLAMO" --from-file - --format tree >"$work/piped" || fail "the pipe: exit status $?"
v want.piped --print --sort name --format tree --exclude node_modules "$proj"
same "the pipe without node_modules" "$work/piped" "$work/want.piped"
printf '%s\n' "$proj" $'\tREADME' $'\tmy notes.txt' $'\tsrc' $'\t\t\tdeep.c' $'\t\tlib' $'\t\t\tx.c' >"$work/edited"
v edited.tree --from-file "$work/edited" --format tree --report
printf '%s\n' "$proj" '├── README' '├── my notes.txt' '└── src' '    ├── deep.c' '    └── lib' '        └── x.c' '' \
  '2 directories, 4 files' >"$work/edited.want"
same "the edited listing's tree" "$work/edited.tree" "$work/edited.want"

# The consumers: cmark renders the names as the list's items, tidy finds
# no fault in the page, Python reads the JSON.
v edited.md --from-file "$work/edited" --format markdown
cmark "$work/edited.md" >"$work/edited.html"
python3 - "$work/edited.html" "$proj" <<'EOF' || failed=1
import html.parser, sys
class Items(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.depth, self.items = 0, []
    def handle_starttag(self, tag, attrs):
        if tag == "li":
            self.depth += 1
            self.items.append([self.depth, ""])
    def handle_endtag(self, tag):
        if tag == "li":
            self.depth -= 1
    def handle_data(self, data):
        if self.items and data.strip():
            self.items[-1][1] += data.strip()
p = Items()
p.feed(open(sys.argv[1], encoding="utf-8").read())
want = [[1, sys.argv[2]], [2, "README"], [2, "my notes.txt"], [2, "src"], [3, "deep.c"], [3, "lib"], [4, "x.c"]]
if p.items != want:
    print(f"FAIL: cmark's list items {p.items}, not {want}", file=sys.stderr)
    sys.exit(1)
EOF
for src in "$work/edited" "$work/text"; do
  v page.html --from-file "$src" --format html
  tidy -errors -q "$work/page.html" >"$work/tidy" 2>&1 || true
  [ ! -s "$work/tidy" ] || fail "tidy on the page of $src: $(cat "$work/tidy")"
  v doc.json --from-file "$src" --format json
  python3 -c 'import json, sys; json.load(open(sys.argv[1], "rb"))' "$work/doc.json" || fail "json of $src"
done
v doc.csv --from-file "$work/edited" --format csv
python3 - "$work/doc.csv" <<'EOF' || failed=1
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
want = [["path", "type", "size", "modified"], ["README", "file", "", ""], ["my notes.txt", "file", "", ""],
        ["src", "directory", "", ""], ["src/deep.c", "file", "", ""], ["src/lib", "directory", "", ""],
        ["src/lib/x.c", "file", "", ""]]
if rows != want:
    print(f"FAIL: csv rows {rows}", file=sys.stderr)
    sys.exit(1)
EOF

# Empty input: an empty top; a file without a last line feed.
: >"$work/empty"
v empty.tree --from-file "$work/empty" --format tree
[ "$(od -An -c "$work/empty.tree" | tr -d ' ')" = '\n' ] || fail "an empty file: $(od -c "$work/empty.tree")"
printf '/r\n\ta\n\t\tb' >"$work/nolf"
v nolf.tree --from-file "$work/nolf" --format tree
[ "$(cat "$work/nolf.tree")" = $'/r\n└── a\n    └── b' ] || fail "no last line feed: $(cat "$work/nolf.tree")"

# Errors: the usage ones with status 2, a file that cannot be read with 1.
check_error() {  # STATUS MESSAGE ARG...
  local status=$1 message=$2 got=0
  shift 2
  "$VERLAMO" "$@" >"$work/out" 2>"$work/err" </dev/null || got=$?
  [ "$got" -eq "$status" ] || fail "verlamo $*: exit status $got, not $status"
  [ "$(head -n 1 "$work/err")" = "verlamo: $message" ] || fail "verlamo $*: $(head -n 1 "$work/err")"
  [ ! -s "$work/out" ] || fail "verlamo $*: wrote $(head -c 100 "$work/out")"
}
check_error 2 "'--print' and '--from-file' cannot be used together" --print --from-file "$work/text"
check_error 2 "'--from-file' needs a FILE" --from-file
check_error 2 "'--size' does not go with --from-file" --from-file "$work/text" --size
check_error 2 "'--exclude' does not go with --from-file" --from-file "$work/text" --exclude x
check_error 2 "--from-file reads its FILE alone; 'other' is one too many" --from-file "$work/text" other
check_error 2 "'--ascii' shapes --format tree alone" --from-file "$work/text" --ascii
check_error 2 "'--tab' and '--spaces' cannot be used together" --from-file "$work/text" --tab --spaces 3
check_error 2 "'--from-file' is given twice" --from-file "$work/text" --from-file=-
check_error 1 "cannot open '$work/missing': No such file or directory" --from-file "$work/missing"
check_error 1 "cannot read '$work': Is a directory" --from-file "$work" --format markdown
check_error 1 "cannot read '$work': Is a directory" --from-file "$work" --format tree

exit $failed
