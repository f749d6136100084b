#!/usr/bin/env bash
# Builds the Debian package verlamo_VERSION_ARCH.deb and checks it with
# lintian.
#
#   scripts/package.sh [--build-dir DIR] [--out DIR]
#
# Without --build-dir the program is built afresh in ./build-deb, without its
# tests and with Debian's compiler flags (dpkg-buildflags); with it, the
# build in DIR is brought up to date and packaged as it is. The package goes
# to --out (default: the source folder). DEBFULLNAME and DEBEMAIL, if set,
# name the maintainer.
#
# The package is put together with dpkg-deb from the tree that
# `cmake --install` makes: the install rules stay the one list of what is
# installed, and every file Debian asks for beside them (copyright,
# changelog, md5sums, the control file with Depends from dpkg-shlibdeps) is
# made here in plain sight, where lintian's findings can be answered one by
# one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=
out=$root
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$(realpath "${2:?--build-dir needs a folder}"); shift 2 ;;
    --out) out=$(realpath "${2:?--out needs a folder}"); shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" --package

if [ -z "$build" ]; then
  build=$root/build-deb
  echo "package: configuring in $build" >&2
  # Debian's flags with all its hardening; CMake reads no CPPFLAGS, so the
  # preprocessor's (_FORTIFY_SOURCE) go with the compilers'.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
  cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
fi
cmake --build "$build" -j"$(nproc)" --target verlamo verlamo_icons

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# The files' times in the package: those of the release, unless the caller
# has a date of its own (a reproducible build sets one).
release_date=$(sed -n 's/^## [0-9.]* - \([0-9-]*\)$/\1/p' "$root/CHANGELOG.md" | head -1)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -u -d "$release_date" +%s)}
maintainer="${DEBFULLNAME:-The Verlamo authors} <${DEBEMAIL:-verlamo@users.noreply.github.com}>"
homepage=https://github.com/verlamo/verlamo
deb=$out/verlamo_${version}_${arch}.deb

work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Where dpkg-shlibdeps expects a package's tree.
stage=$work/debian/verlamo
umask 022

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
# The program and any module it loads: every ELF file of the tree.
elves=()
while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f" | tail -c 3)" = ELF ]; then elves+=("${f#"$work/"}"); fi
done < <(find "$stage" -type f -print0 | sort -z)
[ ${#elves[@]} -gt 0 ] || { echo "package: no program in the installed tree" >&2; exit 1; }
# What dh_strip does: no symbols, no notes, no comment section.
for f in "${elves[@]}"; do strip --strip-unneeded --remove-section=.comment --remove-section=.note "$work/$f"; done
gzip -9n "$stage/usr/share/man/man1/verlamo.1"

doc=$stage/usr/share/doc/verlamo
mkdir -p "$doc"
{
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Verlamo
Source: $homepage

Files: *
Copyright: 2026 the Verlamo authors
License: Expat
EOF
  # The licence's text from its first paragraph on, in the field's form:
  # each line indented by one space, an empty line as " .".
  sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"

# The changelog in Debian's format: an entry per release of CHANGELOG.md
# from 1.1.0 on, the first one packaged, its lines as they stand there ("- "
# items become "* " items).
awk -v maint="$maintainer" '
  function close_entry() { if (open) { print ""; print " -- " maint "  " when; print "" } open = 0 }
  /^## [0-9]+\.[0-9]+\.[0-9]+ - / {
    close_entry()
    if (done) next
    if ($2 == "1.1.0") done = 1
    cmd = "LC_ALL=C date -u -R -d " $4; cmd | getline when; close(cmd)
    print "verlamo (" $2 ") unstable; urgency=medium"; print ""; open = 1; next
  }
  !open || /^$/ || /^#/ { next }
  /^- / { sub(/^- /, ""); print "  * " $0; next }
  /^  / { print "  " $0; next }
  { print "  * " $0 }
  END { close_entry() }
' "$root/CHANGELOG.md" | sed '$d' >"$work/changelog"
head -1 "$work/changelog" | grep -qF "verlamo ($version)" ||
  { echo "package: CHANGELOG.md's newest release is not $version" >&2; exit 1; }
gzip -9n -c "$work/changelog" >"$doc/changelog.gz"

# Depends: the libraries the program and its modules link, as
# dpkg-shlibdeps finds their packages, and a font with Japanese glyphs for
# the captions.
mkdir -p "$stage/DEBIAN"  # how dpkg-shlibdeps tells the package's root
printf 'Source: verlamo\n\nPackage: verlamo\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package: dpkg-shlibdeps found no libraries" >&2; exit 1; }
fonts="fonts-noto-cjk | fonts-ipafont-gothic | fonts-vlgothic | fonts-takao-gothic"

(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<EOF
Package: verlamo
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $shlibs, $fonts
Section: utils
Priority: optional
Homepage: $homepage
Description: show a folder's whole tree as indented text
 Verlamo lists the whole tree of a folder as indented text in a window:
 the folder's path and, below it, one line per subfolder and per file,
 each level indented by a tab or by a run of spaces, folders only or with
 their files, with or without file extensions. The text stays editable
 and can be saved to a file.
 .
 Names are listed byte for byte, links to folders are followed, and the
 window stays responsive on trees of millions of entries. The window's
 captions are in Japanese.
EOF
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/verlamo"

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: built $deb" >&2
echo "package: Depends: $shlibs, $fonts" >&2

# lintian's word on it; an error fails the build of the package.
lintian --display-info "$deb" | tee "$work/lintian"
if grep -q '^E: ' "$work/lintian"; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
echo "package: lintian reports no error" >&2
