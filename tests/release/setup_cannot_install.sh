#!/usr/bin/env bash
# scripts/setup.sh as an ordinary user who cannot install: it names the
# missing packages and the command that installs them, and exits 1; with
# nothing missing it needs no sudo at all. The package database, the font
# list and sudo are stand-ins on PATH, so nothing is installed.
#
#   setup_cannot_install.sh SETUP_SCRIPT
set -euo pipefail
setup=${1:?usage: $0 SETUP_SCRIPT}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# As root, run the script as nobody; an ordinary user runs it as themself.
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=("$(command -v setpriv)" --reuid=nobody --regid=nogroup --clear-groups); fi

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
  chmod 755 "$bin"/*
  echo "$bin"
}

run_case() {  # database sudo args expected_rc expected_text...
  local db=$1 sudo=$2 args=$3 want_rc=$4
  shift 4
  local bin rc=0
  bin=$(make_bin "$db" "$sudo")
  # shellcheck disable=SC2086  # args is a word list
  "${as_user[@]}" /usr/bin/env -i PATH="$bin" HOME=/ bash "$setup" $args \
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
