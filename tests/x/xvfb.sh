#!/usr/bin/env bash
# The X servers of the GUI and black-box tests, as CTest fixtures:
#
#   xvfb.sh start DIR XVFB_ARGS...   starts Xvfb on a free display and
#                                    records it in DIR (display, pid, log,
#                                    and a home folder for the tests)
#   xvfb.sh stop DIR                 stops it and removes DIR
#
# The tests reach it through with_x.sh DIR.
set -euo pipefail
cmd=${1:?usage: xvfb.sh start|stop DIR [Xvfb arguments]}
dir=${2:?usage: xvfb.sh start|stop DIR [Xvfb arguments]}
shift 2

# True while process $1 exists and has not ended (a zombie has).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Stops the server recorded in DIR, if it is still ours and running.
stop() {
  local pid
  pid=$(cat "$dir/pid" 2>/dev/null) || pid=
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      running "$pid" || break
      sleep 0.05
    done
    if running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$dir"
}

case $cmd in
  stop)
    stop
    ;;
  start)
    command -v Xvfb >/dev/null || { echo "Xvfb is not installed (Debian package xvfb)" >&2; exit 1; }
    stop  # a server left behind by an interrupted run
    mkdir -p "$dir/home/.local/share" "$dir/home/.config" "$dir/home/.cache"
    fifo=$dir/displayfd
    mkfifo "$fifo"
    # Nothing of ctest's is left open in the server, or ctest would wait
    # for it to end before it calls this test done.
    Xvfb -displayfd 3 -noreset -nolisten tcp "$@" 3>"$fifo" </dev/null >"$dir/log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    display=
    read -r -t 30 display <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$display" ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "Xvfb $* did not start within 30 s; its log:" >&2
      cat "$dir/log" >&2
      stop
      exit 1
    fi
    echo ":$display" >"$dir/display"
    echo "Xvfb $* on :$display, pid $pid"
    ;;
  *)
    echo "usage: xvfb.sh start|stop DIR [Xvfb arguments]" >&2
    exit 2
    ;;
esac
