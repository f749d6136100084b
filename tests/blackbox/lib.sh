# Shared by the black-box tests: they drive the real program through the
# X server (keys, clicks, clipboard) as a person would, with no window
# manager running. Sourced by each test script; its arguments are the
# program and the xwin helper.
#
# Every wait polls with a limit; a watchdog ends the script after
# BB_LIMIT seconds, and on any exit the program it started is killed.

set -euo pipefail

BB_NAME=$(basename "$0" .sh)
VERLAMO=${1:?usage: $0 VERLAMO_BINARY XWIN_HELPER}
XWIN=${2:?usage: $0 VERLAMO_BINARY XWIN_HELPER}
: "${DISPLAY:?the tests need an X server in DISPLAY}"

# The tools the tests drive the program with, named at once when missing
# rather than found out by a wait that runs out.
bb_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    echo "[$BB_NAME] FAIL: $tool is not installed (scripts/setup.sh --test installs it)" >&2
    exit 1
  done
}
# Every test types and clicks; one that uses the clipboard sets
# BB_NEED=xclip before it sources this.
bb_need xdotool ${BB_NEED:-}
: "${BB_LIMIT:=240}"

BB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-$BB_NAME.XXXXXX")
BB_DIR=$(cd "$BB_DIR" && pwd -P)
APP_PID=
BB_BG_PIDS=()

# Each test has a home of its own: the chooser's first folder, GTK's files.
export HOME=$BB_DIR/home XDG_DATA_HOME=$BB_DIR/home/.local/share XDG_CONFIG_HOME=$BB_DIR/home/.config
export XDG_CACHE_HOME=$BB_DIR/home/.cache NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
unset SESSION_MANAGER

log() { printf '[%s %s] %s\n' "$BB_NAME" "$(date +%T.%N | cut -c1-12)" "$*" >&2; }

fail() {
  log "FAIL: $*"
  if [ -n "$APP_PID" ] && [ -s "$BB_DIR/app.err" ]; then
    log "program stderr:"
    sed 's/^/    /' "$BB_DIR/app.err" >&2
  fi
  exit 1
}

bb_cleanup() {
  local rc=$?
  trap - EXIT TERM INT
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    kill -KILL "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  for pid in "${BB_BG_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${BB_BG_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${BB_WATCHDOG:-}" ]; then kill "$BB_WATCHDOG" 2>/dev/null || true; wait "$BB_WATCHDOG" 2>/dev/null || true; fi
  chmod -R u+rwx "$BB_DIR" 2>/dev/null || true
  rm -rf "$BB_DIR"
  [ "$rc" -eq 0 ] && log "passed"
  exit "$rc"
}
trap bb_cleanup EXIT
trap 'fail "timed out after ${BB_LIMIT}s"' TERM
trap 'fail "interrupted"' INT
# Its output goes nowhere, or ctest would wait for the sleep to end.
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep "$BB_LIMIT" &
  sleeper=$!
  wait "$sleeper" && kill -TERM $$
) >/dev/null 2>&1 &
BB_WATCHDOG=$!

# Polls a command until it succeeds; false after $1 seconds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# --- The program

# Starts it with arguments $@; sets APP_PID and MAIN (the main window).
start_app() {
  "$VERLAMO" "$@" >"$BB_DIR/app.out" 2>"$BB_DIR/app.err" &
  APP_PID=$!
  MAIN=$("$XWIN" find "$APP_PID" Verlamo 20000) || fail "no window titled Verlamo appeared"
  [ "$(wc -l <<<"$MAIN")" -eq 1 ] || fail "more than one window titled Verlamo: $MAIN"
}

app_running() { kill -0 "$APP_PID" 2>/dev/null; }

# Waits up to $1 seconds for the program to end; sets APP_CODE to its exit
# code. False if it still runs.
_app_ended() {
  ! kill -0 "$APP_PID" 2>/dev/null || [ "$(ps -o stat= -p "$APP_PID" | cut -c1)" = Z ]
}
wait_app_exit() {
  wait_for "$1" _app_ended || return 1
  APP_CODE=0
  wait "$APP_PID" || APP_CODE=$?
  APP_PID=
}

# Gives the window the keyboard (the task of the absent window manager).
focus() {
  wait_for 10 "$XWIN" focus "$1" || fail "window $1 does not take the focus"
}

key() { xdotool key --delay 40 "$@"; }

# Clicks at a point of a window (coordinates inside it).
click() {
  focus "$1"
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The top-level of the program titled $1, waiting up to $2 seconds.
wait_window() {
  "$XWIN" find "$APP_PID" "$1" "$(($2 * 1000))" || fail "no window titled '$1' within $2 s"
}

# --- Clipboard

# Puts a known text in the clipboard, owned by an xclip we started, so a
# later copy can be told from what was there before.
BB_SENTINEL="verlamo-test-sentinel-$$"
clipboard_reset() {
  bb_need xclip
  printf '%s' "$BB_SENTINEL" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  BB_BG_PIDS+=($!)
  wait_for 10 bash -c '[ "$(xclip -selection clipboard -o 2>/dev/null)" = "$0" ]' "$BB_SENTINEL" ||
    fail "cannot set the clipboard"
}

# Writes the clipboard to file $2 once it no longer holds the sentinel;
# false if it still does after $1 seconds.
clipboard_copied_within() {
  local end=$((SECONDS + $1)) out=$2
  while :; do
    if xclip -selection clipboard -o >"$out" 2>/dev/null && [ "$(head -c 100 "$out")" != "$BB_SENTINEL" ]; then
      return 0
    fi
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# Writes the clipboard to file $1 once it no longer holds the sentinel.
clipboard_wait_copy() {
  clipboard_copied_within 30 "$1" || fail "nothing was copied to the clipboard"
}

# The text area's whole text, into file $1: click into it, select all, copy.
read_listing() {
  clipboard_reset
  click "$MAIN" 440 400
  key ctrl+a ctrl+c
  clipboard_wait_copy "$1"
}

# --- Dialogs

# The main window's buttons, at their places for 96 dots per inch.
click_choose() { click "$MAIN" 624 28; }
click_save() { click "$MAIN" 733 28; }

# Types $2 into the file chooser $1's location field (its name field with
# $3 = save) and presses Enter once the field holds exactly $2, as copied
# back through the clipboard; until then it types again. Ctrl+L shows the
# location field, or hides it when it has the focus already (a chooser
# that opens with it in use); then the "/" typed first, going to the file
# list, shows it again.
chooser_enter_path() {
  local dialog=$1 path=$2 end=$((SECONDS + 30))
  focus "$dialog"
  [ "${3:-}" = save ] || key ctrl+l
  while :; do
    key ctrl+a BackSpace
    xdotool type --delay 40 -- "$path"
    clipboard_reset
    key ctrl+a ctrl+c
    if clipboard_copied_within 5 "$BB_DIR/typed" && [ "$(cat "$BB_DIR/typed")" = "$path" ]; then
      break
    fi
    [ "$SECONDS" -ge "$end" ] &&
      fail "the chooser's field does not hold '$path' after 30 s of typing (it holds '$(cat "$BB_DIR/typed")')"
    log "the chooser's field holds '$(cat "$BB_DIR/typed")', not '$path'; typing again"
  done
  key Return
}

# Chooses folder $1 through the real chooser and waits until the chooser
# is gone.
# Saves through the dialog to the typed path $1.
save_as() {
  click_save
  local d
  d=$(wait_window "Save file as" 20)
  chooser_enter_path "$d" "$1" save
  "$XWIN" gone "$d" 20000 || fail "the save dialog stays open after Enter on '$1'"
}

choose_folder() {
  click_choose
  local d
  d=$(wait_window "Select Directory" 20)
  chooser_enter_path "$d" "$1"
  "$XWIN" gone "$d" 20000 || fail "the chooser stays open after Enter on '$1'"
}

# The error dialog (the window titled verlamo) within $2 seconds: sets
# ERROR to it and copies its text into file $1.
read_error_dialog() {
  ERROR=$(wait_window verlamo "$2")
  [ "$(wc -l <<<"$ERROR")" -eq 1 ] || fail "more than one window titled verlamo"
  focus "$ERROR"
  clipboard_reset
  key shift+Tab ctrl+c
  clipboard_wait_copy "$1"
}

# Waits until the listing read back equals file $1 (a walk may still run).
wait_listing_equals() {
  local expected=$1 limit=${2:-60} end
  end=$((SECONDS + limit))
  while :; do
    read_listing "$BB_DIR/actual"
    cmp -s "$expected" "$BB_DIR/actual" && return 0
    if [ "$SECONDS" -ge "$end" ]; then
      log "expected listing vs. the text area:"
      diff -u "$expected" "$BB_DIR/actual" | head -40 >&2 || true
      fail "the listing differs"
    fi
    sleep 0.5
  done
}

# --- Expected listings, from the folders as they are on disk

# The listing of folder $1 with the default settings (one tab per level,
# extensions out): the header, then depth first, in directory order
# (ls -f), each folder's files before its subfolders; links are followed,
# entries that cannot be looked at are left out, a folder already on the
# way down gets its line only.
expected_listing() {
  local root
  root=$(cd "$1" && pwd -P)
  printf '%s\n' "$root"
  _expected_below "$1" $'\t' "$(stat -L -c %d:%i "$1")"
}

_expected_below() {
  local dir=$1 indent=$2 way=$3 name id
  local -a names=()
  while IFS= read -r -d '' name; do
    case $name in .|..) continue ;; esac
    names+=("$name")
  done < <(ls -f -a --zero "$dir" 2>/dev/null)
  for name in "${names[@]}"; do
    [ -e "$dir/$name" ] && [ ! -d "$dir/$name" ] || continue
    local line=$indent$name
    case $line in *.*) line=${line%.*} ;; esac
    printf '%s\n' "$line"
  done
  for name in "${names[@]}"; do
    [ -d "$dir/$name" ] || continue
    printf '%s%s\n' "$indent" "$name"
    id=$(stat -L -c %d:%i "$dir/$name")
    case " $way " in *" $id "*) continue ;; esac
    _expected_below "$dir/$name" "$indent"$'\t' "$way $id"
  done
}

# A tree whose walk cannot end while a test runs, on any machine, with few
# entries on disk: levels L0..L8 of ten links each to the next level, so
# L8 is walked 10^8 times, and L8 holds one file and 5000 dangling
# links, each looked at and left out on every visit (some 5 * 10^11
# entries to look at in all). Sets SLOW_ROOT and SLOW_LINES (the whole listing's line
# count, header included).
make_slow_tree() {
  local top=$1 i j levels=8
  mkdir -p "$top"
  for ((i = 0; i <= levels; i++)); do mkdir "$top/L$i"; done
  for ((i = 0; i < levels; i++)); do
    for j in 0 1 2 3 4 5 6 7 8 9; do ln -s "../L$((i + 1))" "$top/L$i/n$j"; done
  done
  echo x >"$top/L$levels/file.txt"
  seq -f "$top/nowhere/x%g" 1 5000 | xargs ln -s -t "$top/L$levels"
  SLOW_ROOT=$top/L0
  SLOW_LINES=1
  for ((i = 1; i <= levels; i++)); do SLOW_LINES=$((SLOW_LINES + 10 ** i)); done
  SLOW_LINES=$((SLOW_LINES + 10 ** levels))  # the file in every L8
}

# True once the program has used under 5% of a processor over $1 seconds
# (its walks are over; a blinking caret costs next to nothing); false if it
# still works after $2 seconds.
app_idle_for() {
  local window=$1 end=$((SECONDS + $2)) hz before after
  hz=$(getconf CLK_TCK)
  while [ "$SECONDS" -lt "$end" ]; do
    before=$(_app_ticks) || fail "the program ended"
    sleep "$window"
    after=$(_app_ticks) || fail "the program ended"
    [ $(((after - before) * 20)) -lt $((hz * window)) ] && return 0
  done
  return 1
}
_app_ticks() { awk '{ print $14 + $15 }' "/proc/$APP_PID/stat" 2>/dev/null; }

# Reads the listing while the slow walk runs; fails when it is complete
# already. Sets MID_LINES to its line count.
read_mid_walk() {
  read_listing "$1"
  MID_LINES=$(wc -l <"$1")
  [ "$MID_LINES" -lt "$SLOW_LINES" ] || fail "the walk was over before the test could act (make the slow tree slower)"
  [ "$(head -1 "$1")" = "$SLOW_ROOT" ] || fail "the running listing starts with '$(head -1 "$1")'"
}

# Covers the top panel and checks that the window paints it again within
# 5 s as it was; $1 ends the failure's message (what the window was busy
# with meanwhile).
panel_painted_again() {
  local before covered
  before=$("$XWIN" digest "$MAIN" 0 0 881 56)
  covered=$("$XWIN" cover "$MAIN" 0 0 881 56)
  [ "$covered" != "$before" ] || fail "covering the panel did not change what is shown there"
  wait_for 5 bash -c '[ "$("$0" digest "$1" 0 0 881 56)" = "$2" ]' "$XWIN" "$MAIN" "$before" ||
    fail "the panel was not painted again within 5 s $1"
}
