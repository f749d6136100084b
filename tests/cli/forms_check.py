#!/usr/bin/env python3
"""Reads the print form's output forms the way their consumers do and checks
them against the text listing or against `tree`.

    forms_check.py CHECK ARG...   (see the functions below; exit 1 on a fault)
"""
import csv
import datetime
import html.parser
import json
import os
import re
import sys

failed = []


def fail(what):
    failed.append(what)
    print("FAIL: " + what, file=sys.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def text_lines(text):
    """The lines of the text form: each line break the text area knows (LF,
    CR LF, CR, U+2029) ends one."""
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\u2029", "\n")
    assert text.endswith("\n")
    return text[:-1].split("\n")


def listing_from_entries(root, entries):
    """The text form (tab indent) of a header and (level, name) entries."""
    return text_lines("".join(["\t" * level + name + "\n" for level, name in [(0, root)] + entries]))


def json_entries(path):
    """Parses a JSON listing: (root name, [(level, name, type, object)], report)."""
    with open(path, "rb") as f:
        doc = json.load(f)  # raises on anything that is not JSON
    if not isinstance(doc, list) or len(doc) != 2 or doc[0].get("type") != "directory" or \
            doc[1].get("type") != "report":
        fail(f"{path}: not an array of the chosen folder and the report")
        return None, [], {}
    entries = []

    def walk(contents, level):
        for e in contents:
            if e["type"] not in ("file", "directory") or set(e) - {"type", "name", "contents", "size"}:
                fail(f"{path}: unexpected entry {e!r}")
            entries.append((level, e["name"], e["type"], e))
            if "contents" in e:
                walk(e["contents"], level + 1)

    walk(doc[0]["contents"], 1)
    return doc[0]["name"], entries, doc[1]


def check_json(json_path, text_path):
    """The parsed tree of a JSON listing equals the text listing; the report
    counts its entries."""
    root, entries, report = json_entries(json_path)
    text = read(text_path).decode("utf-8")
    got = listing_from_entries(root, [(lv, n) for lv, n, _, _ in entries])
    if got != text_lines(text):
        fail(f"{json_path}: the parsed tree differs from the text listing:\n{got!r}\n{text_lines(text)!r}")
    folders = sum(1 for e in entries if e[2] == "directory")
    files = len(entries) - folders
    # Folders only: the report counts no files.
    if report.get("directories") != folders or report.get("files", 0) != files:
        fail(f"{json_path}: report {report!r} for {folders} folders, {len(entries) - folders} files")


def check_json_sizes(json_path, root):
    """Every file's size is its status's (links followed)."""
    _, entries, _ = json_entries(json_path)
    path = []
    checked = 0
    for level, name, kind, e in entries:
        del path[level - 1:]
        path.append(name)
        if kind == "file" and not any("\ufffd" in p for p in path):
            want = os.stat(os.path.join(root, *path)).st_size
            checked += 1
            if e.get("size") != want:
                fail(f"{json_path}: {'/'.join(path)} has size {e.get('size')!r}, stat says {want}")
    if checked < 5:
        fail(f"{json_path}: only {checked} sizes checked")


class Items(html.parser.HTMLParser):
    """The text of each list item (summary included, nested lists not), in
    document order, and every element seen."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.items, self.open, self.tags, self.texts = [], [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "li":
            self.items.append("")
            self.open.append(len(self.items) - 1)
        elif tag == "ul" and self.open:
            self.open.append(None)  # text inside a nested list is not the item's

    def handle_endtag(self, tag):
        if tag in ("li", "ul") and self.open:
            self.open.pop()

    def handle_data(self, data):
        self.texts.append(data)
        if self.open and self.open[-1] is not None:
            self.items[self.open[-1]] += data


def check_list_items(html_path, json_path, with_root, strip):
    """The list items of a page (HTML form, or cmark's rendering of the
    Markdown form) are exactly the listing's names, in its order."""
    p = Items()
    p.feed(read(html_path).decode("utf-8"))
    p.close()
    # The names, from the JSON listing of the same tree (the text form's
    # lines cannot tell a line feed in a name from a line break).
    root, entries, _ = json_entries(json_path)
    want = ([root] if with_root else []) + [n for _, n, _, _ in entries]
    got = [i.strip("\n") if strip else i for i in p.items]
    if got != want:
        fail(f"{html_path}: the list items are not the names:\n{got!r}\n{want!r}")
    return p


class Names(html.parser.HTMLParser):
    """The text of each <summary> and each file's <li>, sizes left out."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.names, self.inside, self.tags, self.texts = [], None, [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "summary" or (tag == "li" and ("class", "file") in attrs):
            self.names.append("")
            self.inside = tag
        elif tag == "span" and ("class", "size") in attrs:
            self.inside = None

    def handle_endtag(self, tag):
        if tag == self.inside:
            self.inside = None

    def handle_data(self, data):
        self.texts.append(data)
        if self.inside:
            self.names[-1] += data


def check_html(html_path, json_path):
    p = Names()
    p.feed(read(html_path).decode("utf-8"))
    p.close()
    _, entries, _ = json_entries(json_path)
    # Control characters other than tab and line feed may not stand in a
    # page: each shows as its symbol (U+2400 + c, U+2421 for DEL).
    shown = {c: chr(0x2400 + c) for c in range(32) if c not in (9, 10)}
    shown[0x7f] = "\u2421"
    want = [n.translate(shown) for _, n, _, _ in entries]
    if p.names != want:
        fail(f"{html_path}: the names shown are not the listing's:\n{p.names!r}\n{want!r}")
    if "script" in p.tags:
        fail(f"{html_path}: a script element")
    if not any("<script>" in t for t in p.texts):
        fail(f"{html_path}: no name holding <script> shown as text")
    if p.tags.count("details") != sum(1 for e in entries if e[2] == "directory"):
        fail(f"{html_path}: not one <details> per folder")


def check_markdown(html_path, json_path):
    # cmark ends an item's paragraph with a line feed in tight lists.
    check_list_items(html_path, json_path, True, True)


def check_csv(csv_path, json_path, root):
    """CSV rows: the listing's entries as paths, with their status's size
    and modification time."""
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    if rows[0] != ["path", "type", "size", "modified"]:
        fail(f"{csv_path}: header {rows[0]!r}")
    _, entries, _ = json_entries(json_path)
    want, path = [], []
    for level, name, kind, _ in entries:
        del path[level - 1:]
        path.append(name)
        want.append(("/".join(path), kind))
    got = [(r[0], r[1]) for r in rows[1:]]
    if got != want:
        fail(f"{csv_path}: the rows are not the listing:\n{got!r}\n{want!r}")
    stated = 0
    for r in rows[1:]:
        if len(r) != 4:
            fail(f"{csv_path}: row {r!r}")
            continue
        if "\ufffd" in r[0]:
            continue  # a name that is not UTF-8 cannot be reopened from its shown form
        st = os.stat(os.path.join(root, r[0]))
        if r[1] == "file" and r[2] != str(st.st_size):
            fail(f"{csv_path}: {r[0]!r} size {r[2]!r}, stat says {st.st_size}")
        if r[1] == "directory" and r[2] != "":
            fail(f"{csv_path}: folder {r[0]!r} has a size")
        when = datetime.datetime.fromisoformat(r[3])
        if when.tzinfo is None or when.timestamp() != int(st.st_mtime):
            fail(f"{csv_path}: {r[0]!r} modified {r[3]!r}, stat says {int(st.st_mtime)}")
        if when.utcoffset() != datetime.timedelta(hours=9):
            fail(f"{csv_path}: {r[3]!r} is not in the zone of TZ")
        stated += 1
    if not any("," in r[0] for r in rows) or not any('"' in r[0] for r in rows) or \
            not any("\n" in r[0] for r in rows):
        fail(f"{csv_path}: no name with a comma, a quote and a line feed")
    if stated < 10:
        fail(f"{csv_path}: only {stated} rows checked against stat")


def check_tree(ours_path, tree_path, link_with_seen_target):
    """--format tree against tree's own drawing of the same folder, line for
    line but for these differences:
    - tree writes " -> TARGET" after a link, and "  [recursive, not followed]"
      after a link to a folder it has shown already;
    - tree leaves out what lies below such a link (LINK_WITH_SEEN_TARGET),
      which we list again (only a folder on the way down is a cycle to us);
    - tree lists links whose status cannot be read (dangling, to themselves),
      which we leave out, as the text listing does;
    - tree writes bytes that are not UTF-8 as they are, we U+FFFD, as the
      window does.
    Everything else (connectors, names, order) must be equal."""
    ours = read(ours_path).decode("utf-8").split("\n")
    theirs = read(tree_path).decode("utf-8", errors="replace").split("\n")
    theirs = [re.sub(r" -> .*$", "", line) for line in theirs]
    unreadable = [line for line in theirs if re.search(r"(── |-- )(dangling|self)$", line)]
    if len(unreadable) != 2:
        fail(f"{tree_path}: tree did not list the two unreadable links: {unreadable!r}")
    theirs = [line for line in theirs if line not in unreadable]
    start = next((i for i, line in enumerate(ours) if re.search("(── |-- )" + link_with_seen_target + "$", line)), None)
    if start is None:
        fail(f"{ours_path}: no line for {link_with_seen_target}")
    else:
        end = start + 1
        while end < len(ours) and (ours[end].startswith("│\u00a0\u00a0 ") or ours[end].startswith("|   ")):
            end += 1
        if end == start + 1:
            fail(f"{ours_path}: nothing listed below {link_with_seen_target}")
        del ours[start + 1:end]
    if ours != theirs:
        diff = [f"{i}: {a!r} | {b!r}" for i, (a, b) in enumerate(zip(ours, theirs)) if a != b][:10]
        fail(f"{ours_path} differs from tree's:\n" + "\n".join(diff) + f"\n({len(ours)} and {len(theirs)} lines)")


def check_sizes(ours_path, tree_path):
    """`name  [SIZE]` lines (tree or text form) against `tree -h -i`'s
    `[SIZE]  name` lines."""
    ours = {}
    for line in read(ours_path).decode().split("\n")[1:]:
        m = re.match(r"^(?:[├└]── |\t)(.*)  \[(.*)\]$", line)
        if m:
            ours[m.group(1)] = m.group(2)
    theirs = {}
    for line in read(tree_path).decode().split("\n")[1:]:
        m = re.match(r"^\[ *(.*?)\]  (.*)$", line)
        if m:
            theirs[m.group(2)] = m.group(1)
    if len(ours) < 10 or ours != theirs:
        fail(f"sizes differ from tree's:\n{ours!r}\n{theirs!r}")


def main():
    check, args = sys.argv[1], sys.argv[2:]
    {
        "json": check_json, "json-sizes": check_json_sizes, "html": check_html, "markdown": check_markdown,
        "csv": check_csv, "tree": check_tree, "sizes": check_sizes,
    }[check](*args)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
