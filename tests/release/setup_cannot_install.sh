#!/usr/bin/env bash
# scripts/setup.sh as an ordinary user who cannot install: it names the
# missing packages and the command that installs them, and exits 1; with
# nothing missing it needs no sudo at all. The package database, the font
# list and sudo are stand-ins on PATH, so nothing is installed.
#
#   setup_cannot_install.sh SETUP_SCRIPT
set -euo pipefail
source=${1:?usage: $0 SETUP_SCRIPT}
fail() { echo "FAIL: $*" >&2; exit 1; }

# As root, run the script as nobody; an ordinary user runs it as themself.
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=("$(command -v setpriv)" --reuid=nobody --regid=nogroup --clear-groups); fi

# What the other user runs lives in a folder it can reach: the clone may
# sit in a private folder (mode 0700, as /root and every mktemp -d are), and
# so may TMPDIR, in which case /tmp serves.
tmp=${TMPDIR:-/tmp}
if [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" test -x "$tmp"; then tmp=/tmp; fi
work=$(mktemp -d "$tmp/verlamo-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
setup=$work/setup.sh
cp "$source" "$setup"
chmod 644 "$setup"

# bin/: only the commands the script needs, plus stand-ins. $1: "installed"
# or "missing" (every package and the font); $2: "none" (no sudo) or
# "password" (a sudo that needs a password).
make_bin() {
  local bin=$work/bin-$1-$2
  mkdir -p "$bin"
  for tool in bash env grep id; do ln -sf "$(command -v "$tool")" "$bin/$tool"; done
  if [ "$1" = installed ]; then
    printf '#!/bin/sh\nprintf "install ok installed"\n' >"$bin/dpkg-query"
    printf '#!/bin/sh\necho "Noto Sans CJK JP"\n' >"$bin/fc-list"
  else
    printf '#!/bin/sh\necho "dpkg-query: no packages found matching $3" >&2\nexit 1\n' >"$bin/dpkg-query"
    printf '#!/bin/sh\nexit 0\n' >"$bin/fc-list"
  fi
  if [ "$2" = password ]; then
    printf '#!/bin/sh\necho "sudo: a password is required" >&2\nexit 1\n' >"$bin/sudo"
  fi
  # A stand-in that must never run: the script may not reach apt-get here.
  printf '#!/bin/sh\necho "apt-get was run: $*" >&2\nexit 99\n' >"$bin/apt-get"
  # The stand-ins only: chmod would follow the links to the real tools.
  find "$bin" -type f -exec chmod 755 {} +
  echo "$bin"
}

run_case() {  # database sudo args expected_rc expected_text...
  local db=$1 sudo=$2 args=$3 want_rc=$4
  shift 4
  local bin rc=0
  bin=$(make_bin "$db" "$sudo")
  # shellcheck disable=SC2086  # args is a word list
  (cd "$work" && "${as_user[@]}" /usr/bin/env -i PATH="$bin" HOME=/ bash "$setup" $args) \
    </dev/null >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" = "$want_rc" ] || { cat "$work/err" >&2; fail "$db/$sudo/$args: exit $rc, expected $want_rc"; }
  for text in "$@"; do
    grep -qF -- "$text" "$work/err" || { cat "$work/err" >&2; fail "$db/$sudo/$args: no \"$text\" on stderr"; }
  done
  if grep -q 'apt-get was run' "$work/err"; then fail "$db/$sudo/$args: apt-get was run"; fi
}

run_case missing none "" 1 \
  "not root and sudo is not installed" \
  "install them as root with: apt-get install build-essential cmake pkg-config libgtk2.0-dev fonts-noto-cjk"
run_case missing password "" 1 \
  "sudo cannot run without a password, with no terminal to ask for one" \
  "apt-get install build-essential cmake pkg-config libgtk2.0-dev fonts-noto-cjk"
run_case missing none "--test" 1 \
  "apt-get install build-essential cmake pkg-config libgtk2.0-dev libgtest-dev xvfb" \
  " lintian fonts-noto-cjk"
run_case installed none "--test --package --bench" 0
[ ! -s "$work/err" ] || { cat "$work/err" >&2; fail "nothing missing, yet the script spoke"; }
echo "setup_cannot_install: ok"
