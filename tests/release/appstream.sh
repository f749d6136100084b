#!/usr/bin/env bash
# The installed desktop entry and AppStream entry validate, belong together
# (the entry's launchable is the installed desktop file) and carry the
# project's version as their newest release.
#
#   appstream.sh BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR VERSION SOURCE_DIR}
version=${2:?usage: $0 BUILD_DIR VERSION SOURCE_DIR}
src=${3:?usage: $0 BUILD_DIR VERSION SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-appstream.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "install failed"; }
share=$work/root/usr/share
metainfo=$(find "$share/metainfo" -name '*.metainfo.xml')
[ "$(echo "$metainfo" | wc -l)" = 1 ] && [ -n "$metainfo" ] || fail "not one metainfo file: $metainfo"
id=$(basename "$metainfo" .metainfo.xml)

# The desktop file's name is the component's id, and so is its launchable.
desktop=$share/applications/$id.desktop
[ -f "$desktop" ] || fail "no desktop entry $id.desktop beside the metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the launchable is not $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "the component id is not $id"
desktop-file-validate "$desktop" >"$work/dfv" 2>&1 || true
[ ! -s "$work/dfv" ] || { cat "$work/dfv" >&2; fail "desktop-file-validate complains"; }

# Clean means no error, warning or info, not only a zero exit.
appstreamcli validate --no-net --no-color "$metainfo" >"$work/validate" 2>&1 ||
  { cat "$work/validate" >&2; fail "appstreamcli validate failed"; }
if grep -E '^[EWI]: ' "$work/validate"; then fail "appstreamcli validate reports the lines above"; fi
appstreamcli validate-tree --no-net --no-color "$work/root/usr" >"$work/tree" 2>&1 ||
  { cat "$work/tree" >&2; fail "appstreamcli validate-tree failed"; }
if grep -E '^[EWI]: ' "$work/tree"; then fail "appstreamcli validate-tree reports the lines above"; fi

# Every release says what it brought; every screenshot is a file of the
# source tree, at the size the entry gives, and one shows a listing.
python3 - "$metainfo" "$src" <<'PY' || fail "the releases or the screenshots above"
import re, struct, sys, xml.etree.ElementTree as ET
root, src, bad = ET.parse(sys.argv[1]).getroot(), sys.argv[2], []
for r in root.iter("release"):
    d = r.find("description")
    if d is None or not "".join(d.itertext()).strip():
        bad.append(f"release {r.get('version')} has no description")
images = list(root.iter("image"))
for image in images:
    m = re.search(r"/raw/main/(.+)$", image.text or "")
    if not m:
        bad.append(f"{image.text}: not a file of the source tree")
        continue
    with open(f"{src}/{m.group(1)}", "rb") as f:
        head = f.read(24)
    size = struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None
    if size != (int(image.get("width")), int(image.get("height"))):
        bad.append(f"{m.group(1)}: {size}, the entry says {image.get('width')}x{image.get('height')}")
if not any("listing" in (i.text or "") for i in images):
    bad.append("no screenshot of a listing")
if bad:
    sys.exit("\n".join(bad))
PY

newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the newest release is $newest, the project's version $version"
echo "appstream: ok"
