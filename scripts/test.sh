#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. The GUI tests get X
# servers of their own (Xvfb at 96 and at 144 dots per inch), stopped at the
# end whatever happens, so this also runs where a display is present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERLAMO_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

work=$(mktemp -d /tmp/verlamo-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on a free display number, which it leaves in $display.
start_xvfb() {
  local fifo=$work/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset -nolisten tcp "$@" 3>"$fifo" </dev/null >>"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r display <"$fifo"
  rm -f "$fifo"
}
start_xvfb -screen 0 1920x1080x24 -dpi 96
d96=$display
start_xvfb -screen 0 2880x1620x24 -dpi 144
d144=$display

# GTK writes its recent-files list under HOME; keep every run's to itself.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
export DISPLAY=:$d96 VERLAMO_DISPLAY_144=:$d144 NO_AT_BRIDGE=1
unset SESSION_MANAGER
cd "$build"
ctest --output-on-failure --timeout 600 "$@"
