#!/usr/bin/env bash
# Sets up, builds and starts Verlamo; arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Said first: setting up and building take minutes.
needs_display=1
for arg in "$@"; do
  case $arg in
    --) break ;;
    --print | --help | -h | --version | --display | --display=*) needs_display= ;;
  esac
done
if [ -n "$needs_display" ] && [ -z "${DISPLAY:-}" ]; then
  echo "verlamo: no display to open the window on (DISPLAY is not set); under Xvfb run: xvfb-run -a $0" >&2
  exit 1
fi
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${VERLAMO_BUILD_DIR:-$root/build-app}/app/verlamo" "$@"
