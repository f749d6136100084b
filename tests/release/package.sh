#!/usr/bin/env bash
# scripts/package.sh on the test build: lintian finds no error (the script
# fails otherwise), and the package holds what it must, declares what it
# needs, and its binary, unpacked into a scratch root, runs: --version and
# the window.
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

"$src/scripts/package.sh" --build-dir "$build" --out "$work" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "scripts/package.sh failed"; }
cat "$work/package.log"
deb=$work/verlamo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

# The control file: version, and Depends with GTK 2 from the binary's
# libraries and the fonts as alternatives.
dpkg-deb --field "$deb" Version >"$work/field"
[ "$(cat "$work/field")" = "$version" ] || fail "Version is $(cat "$work/field")"
depends=$(dpkg-deb --field "$deb" Depends)
for dep in 'libc6 (>= ' 'libgtk2.0-0 (>= ' 'libglib2.0-0 (>= ' 'fonts-noto-cjk | fonts-ipafont-gothic'; do
  [[ $depends == *"$dep"* ]] || fail "Depends lacks \"$dep\": $depends"
done

# What is in it, owned by root.
dpkg-deb --contents "$deb" >"$work/contents"
for f in ./usr/bin/verlamo ./usr/share/man/man1/verlamo.1.gz \
  ./usr/share/applications/io.github.verlamo.Verlamo.desktop \
  ./usr/share/metainfo/io.github.verlamo.Verlamo.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/verlamo.png \
  ./usr/share/doc/verlamo/copyright ./usr/share/doc/verlamo/changelog.gz; do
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
zcat "$work/root/usr/share/doc/verlamo/changelog.gz" | head -1 | grep -qF "verlamo ($version) " ||
  fail "the changelog's first entry is not $version"

# The unpacked binary runs: it tells its version, and its window appears
# (the window is a module the program finds from its own place).
"$bin" --version >"$work/version" 2>&1 || { cat "$work/version" >&2; fail "--version failed"; }
[ "$(cat "$work/version")" = "verlamo $version" ] || fail "--version says: $(cat "$work/version")"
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
