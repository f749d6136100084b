#!/usr/bin/env bash
# Builds the Debian source package and the binary packages (verlamo and its
# -dbgsym) from debian/ with dpkg-buildpackage, and checks them all with
# lintian.
#
#   scripts/package.sh [--build-dir DIR] [--out DIR]
#
# The working copy's files (as git lists them, build folders left out) are
# copied to DIR/verlamo-VERSION (default DIR: ./build-deb) beside the
# upstream tarball made from them, and built there, so the working copy
# stays as it is. The packages go to --out (default: the source folder).
# DEB_BUILD_OPTIONS is passed on (nocheck leaves out the unit tests);
# VERLAMO_JOBS sets how many jobs the build runs at once (default: one per
# processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-deb
out=$root
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) work=$(realpath -m "${2:?--build-dir needs a folder}"); shift 2 ;;
    --out) out=$(realpath -m "${2:?--out needs a folder}"); shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" --package

version=$(cd "$root" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
src=$work/verlamo-$upstream
rm -rf "$work"
mkdir -p "$src" "$out"

# The source: what git tracks or would track; a copy without git holds
# everything but the build folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$src" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$src" -xf -
fi

# The upstream tarball: the release's files without debian/, as of the
# release's date, the same bytes on every run.
release_date=$(sed -n 's/^## [0-9.]* - \([0-9-]*\)$/\1/p' "$root/CHANGELOG.md" | head -1)
tar -C "$work" --sort=name --mtime="$release_date 00:00Z" --owner=0 --group=0 --numeric-owner \
  --exclude="verlamo-$upstream/debian" -cf - "verlamo-$upstream" | xz -6 >"$work/verlamo_$upstream.orig.tar.xz"

(cd "$src" && dpkg-buildpackage -us -uc -j"${VERLAMO_JOBS:-$(nproc)}")

changes=$work/verlamo_${version}_$(dpkg --print-architecture).changes
# lintian's word on the source, the package and its -dbgsym: any finding,
# down to the pedantic ones, fails the build of the package.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes"
echo "package: lintian --pedantic reports nothing" >&2

# The .changes file and every file it lists.
files=("$changes")
while read -r f; do files+=("$work/$f"); done < <(sed -n '/^Files:/,/^[^ ]/s/^ .* //p' "$changes")
cp "${files[@]}" "$out"
echo "package: built ${files[*]##*/} in $out" >&2
