#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERLAMO_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" --test
"$root/scripts/build.sh" -DBUILD_TESTING=ON

# The X servers come from ctest's own fixtures (tests/x/xvfb.sh), stopped
# at the end whatever happens, so this also runs where a display is present.
work=$(mktemp -d /tmp/verlamo-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset DISPLAY SESSION_MANAGER
cd "$build"
ctest --output-on-failure --timeout 600 "$@"
