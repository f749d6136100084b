#!/usr/bin/env bash
# Installs what building, running and testing Verlamo need on Debian 12,
# skipping what is there already. Uses apt-get as root, sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake pkg-config libgtk2.0-dev libgtest-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils xclip
  fonts-noto-cjk fonts-dejavu-core locales tree util-linux procps
)
[ "${1:-}" = "--bench" ] && packages+=(time findutils)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
