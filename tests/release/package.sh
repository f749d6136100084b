#!/usr/bin/env bash
# scripts/package.sh on the working copy: dpkg-buildpackage makes the source
# package, the binary package and its -dbgsym, lintian --pedantic finds
# nothing in them (the script fails otherwise), and the package holds what
# it must, declares what it needs, and its binary, unpacked into a scratch
# root, runs: --version, the print form as debian/tests runs it, and the
# window.
#
#   package.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=${1:?usage: $0 SOURCE_DIR BUILD_DIR VERSION}
build=${2:?usage: $0 SOURCE_DIR BUILD_DIR VERSION}
version=${3:?usage: $0 SOURCE_DIR BUILD_DIR VERSION}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-deb.XXXXXX")
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The unit tests have run in the suite already; the package's build leaves
# them out.
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
  "$src/scripts/package.sh" --build-dir "$build/package" --out "$work" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "scripts/package.sh failed"; }
tail -n 3 "$work/package.log"
arch=$(dpkg --print-architecture)
shopt -s nullglob
debs=("$work/verlamo_$version"-*"_$arch.deb")
[ ${#debs[@]} -eq 1 ] || { ls "$work" >&2; fail "no single verlamo_$version-REVISION_$arch.deb"; }
deb=${debs[0]}
full=${deb#"$work/verlamo_"}
full=${full%"_$arch.deb"}
for f in "verlamo_$full.dsc" "verlamo_$version.orig.tar.xz" "verlamo_$full.debian.tar.xz" \
  "verlamo-dbgsym_${full}_$arch.deb" "verlamo_${full}_$arch.changes"; do
  [ -f "$work/$f" ] || { ls "$work" >&2; fail "no $f"; }
done

# The control file: the project's version with a Debian revision, and
# Depends with GTK 2 from the binary's libraries and the fonts as
# alternatives, the small one first.
[[ $full =~ ^${version//./\\.}-[0-9]+$ ]] || fail "Version is $full, not $version-REVISION"
dpkg-deb --field "$deb" Version >"$work/field"
[ "$(cat "$work/field")" = "$full" ] || fail "Version is $(cat "$work/field")"
depends=$(dpkg-deb --field "$deb" Depends)
for dep in 'libc6 (>= ' 'libgtk2.0-0 (>= ' 'libglib2.0-0 (>= ' 'fonts-ipafont-gothic | fonts-vlgothic'; do
  [[ $depends == *"$dep"* ]] || fail "Depends lacks \"$dep\": $depends"
done

# What is in it, owned by root.
dpkg-deb --contents "$deb" >"$work/contents"
for f in ./usr/bin/verlamo ./usr/share/man/man1/verlamo.1.gz \
  ./usr/share/applications/io.github.verlamo.Verlamo.desktop \
  ./usr/share/metainfo/io.github.verlamo.Verlamo.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/verlamo.png \
  ./usr/share/doc/verlamo/copyright ./usr/share/doc/verlamo/changelog.gz \
  ./usr/share/doc/verlamo/changelog.Debian.gz; do
  grep -q " $f\$" "$work/contents" || { cat "$work/contents" >&2; fail "the package lacks $f"; }
done
if grep -v '^[-dl][rwx-]\{9\} root/root ' "$work/contents"; then fail "files not owned by root"; fi

dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin/verlamo
while IFS= read -r -d '' f; do
  if readelf -h "$f" >/dev/null 2>&1 && readelf -S "$f" | grep -q '\.symtab\|\.debug_'; then
    fail "${f#"$work/root"} is not stripped"
  fi
done < <(find "$work/root" -type f -print0)
zcat "$work/root/usr/share/doc/verlamo/changelog.Debian.gz" | head -1 | grep -qF "verlamo ($full) " ||
  fail "the Debian changelog's first entry is not $full"
# An "Unreleased" section above the newest release is no release.
zcat "$work/root/usr/share/doc/verlamo/changelog.gz" | grep -v '^## Unreleased' | grep -m1 '^## ' | grep -qF "## $version - " ||
  fail "the changelog's newest release is not $version"
# The -dbgsym package: the debug information of every ELF file stripped.
elves=$(find "$work/root" -type f -exec sh -c 'readelf -h "$1" >/dev/null 2>&1' - {} \; -print | wc -l)
debug=$(dpkg-deb --contents "$work/verlamo-dbgsym_${full}_$arch.deb" | grep -c '/usr/lib/debug/\.build-id/.*\.debug$' || true)
[ "$debug" -eq "$elves" ] || fail "the -dbgsym package holds $debug debug files for $elves ELF files"

# The unpacked binary runs: it tells its version, and its window appears
# (the window is a module the program finds from its own place).
"$bin" --version >"$work/version" 2>&1 || { cat "$work/version" >&2; fail "--version failed"; }
[ "$(cat "$work/version")" = "verlamo $version" ] || fail "--version says: $(cat "$work/version")"
mkdir "$work/autopkgtest"
PATH=$work/root/usr/bin:$PATH AUTOPKGTEST_TMP=$work/autopkgtest sh "$src/debian/tests/print" ||
  fail "debian/tests/print fails on the unpacked binary"
: "${DISPLAY:?the run of the unpacked binary needs an X server in DISPLAY}"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
"$bin" >"$work/app.log" 2>&1 &
app_pid=$!
xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Verlamo$' >"$work/window" &
search=$!
for _ in $(seq 600); do
  kill -0 "$search" 2>/dev/null || break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "the unpacked binary ended"; }
  sleep 0.1
done
if kill -0 "$search" 2>/dev/null; then kill "$search"; fail "no window of the unpacked binary within 60 s"; fi
wait "$search" || fail "xdotool search failed"
[ -s "$work/window" ] || fail "no window of the unpacked binary"
echo "package: ok"
