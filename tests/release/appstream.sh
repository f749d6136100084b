#!/usr/bin/env bash
# The installed desktop entry and AppStream entry validate, belong together
# (the entry's launchable is the installed desktop file) and carry the
# project's version as their newest release.
#
#   appstream.sh BUILD_DIR VERSION
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR VERSION}
version=${2:?usage: $0 BUILD_DIR VERSION}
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

newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the newest release is $newest, the project's version $version"
echo "appstream: ok"
