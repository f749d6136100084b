#!/usr/bin/env bash
# Sets up, builds and starts Verlamo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
if [ -z "${DISPLAY:-}" ]; then
  echo "verlamo: no display to open the window on (DISPLAY is not set); under Xvfb run: xvfb-run -a $0" >&2
  exit 1
fi
exec "${VERLAMO_BUILD_DIR:-$root/build}/app/verlamo" "$@"
