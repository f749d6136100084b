#!/usr/bin/env bash
# Runs a test against the X server that xvfb.sh recorded in DIR:
#   with_x.sh DIR COMMAND [ARGUMENTS...]
# with that server's home folder, so GTK's files (recent files, chooser
# settings) stay out of the user's own.
set -euo pipefail
dir=${1:?usage: with_x.sh DIR COMMAND [ARGUMENTS...]}
shift
if [ ! -s "$dir/display" ]; then
  echo "no X server recorded in $dir (its ctest fixture did not run or failed)" >&2
  exit 1
fi
DISPLAY=$(cat "$dir/display")
export DISPLAY HOME=$dir/home NO_AT_BRIDGE=1
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
unset SESSION_MANAGER
exec "$@"
