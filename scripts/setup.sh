#!/usr/bin/env bash
# Installs the Debian 12 packages Verlamo needs, skipping those already there.
#
#   scripts/setup.sh [--test] [--package] [--bench]
#
# Always: what building and running need (compiler, CMake, pkg-config, the
# GTK 2 development files, a font with Japanese glyphs for the captions).
# --test adds the test tools, --package the packaging tools, --bench the
# benchmark's. As root it uses apt-get, otherwise sudo when sudo can be used
# (no password needed, or a terminal to ask on). When it cannot install, it
# names what is missing and the command that installs it, and exits 1.
set -euo pipefail

packages=(build-essential cmake pkg-config libgtk2.0-dev)
# dpkg-buildpackage and lintian, and debian/control's Build-Depends beyond
# the above: the unit tests run in the package's build.
package_tools=(dpkg-dev debhelper git xz-utils libcairo2-dev libgtest-dev libx11-dev libxfixes-dev lintian)
for arg in "$@"; do
  case $arg in
    --test)
      packages+=(
        libgtest-dev xvfb xauth xdotool x11-utils x11-xserver-utils xclip libxfixes-dev
        fonts-dejavu-core locales tree util-linux procps python3 cmark tidy poppler-utils
        groff-base man-db appstream desktop-file-utils git e2fsprogs mount clang-format
        "${package_tools[@]}") ;;
    --package) packages+=("${package_tools[@]}") ;;
    # The bench builds in the test suite's build folder.
    --bench) packages+=(libgtest-dev xvfb xauth tree time findutils git bfs fd-find libgit2-dev python3) ;;
    *) echo "usage: $0 [--test] [--package] [--bench]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Any font with Japanese glyphs will do; without one every caption is boxes.
if ! { command -v fc-list >/dev/null && [ -n "$(fc-list :lang=ja family 2>/dev/null)" ]; }; then
  missing+=(fonts-noto-cjk)
fi
# The name order is checked against sort(1) under a Japanese locale too.
locale_missing=
# (Where the C library's locale tools are missing, there is nothing to make.)
if [[ " $* " == *" --test "* ]] && command -v locale >/dev/null && command -v localedef >/dev/null &&
  ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  locale_missing=ja_JP.UTF-8
fi
[ ${#missing[@]} -eq 0 ] && [ -z "$locale_missing" ] && exit 0

cannot() {
  echo "setup: $1; these Debian packages are missing: ${missing[*]}" >&2
  echo "setup: install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
}
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif ! command -v sudo >/dev/null; then
  cannot "not root and sudo is not installed"
elif sudo -n true 2>/dev/null || [ -t 0 ]; then
  sudo=(sudo)
else
  cannot "not root, and sudo cannot run without a password, with no terminal to ask for one"
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq || cannot "apt-get update failed"
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    cannot "apt-get install failed"
fi
if [ -n "$locale_missing" ]; then
  echo "setup: making the locale $locale_missing" >&2
  "${sudo[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 ||
    { echo "setup: localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 failed" >&2; exit 1; }
fi
