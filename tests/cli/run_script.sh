#!/usr/bin/env bash
# scripts/run.sh without a display says so before it sets up or builds
# anything; with one, or for a form that needs none, it goes on to them.
# setup.sh, build.sh and the program are stand-ins that say they ran.
#
#   run_script.sh RUN_SCRIPT
set -euo pipefail
source=${1:?usage: $0 RUN_SCRIPT}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/root/scripts" "$work/root/build/app"
cp "$source" "$work/root/scripts/run.sh"
for stand_in in scripts/setup.sh scripts/build.sh build/app/verlamo; do
  printf '#!/bin/sh\necho "%s ran" >>"%s"\n' "$stand_in" "$work/ran" >"$work/root/$stand_in"
  chmod 755 "$work/root/$stand_in"
done

# run_case DISPLAY EXPECTED_STATUS EXPECTED_RUNS ARG...
run_case() {
  local display=$1 want=$2 runs=$3 rc=0
  shift 3
  rm -f "$work/ran"
  touch "$work/ran"
  env -u DISPLAY ${display:+DISPLAY=$display} VERLAMO_BUILD_DIR="$work/root/build" \
    bash "$work/root/scripts/run.sh" "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  local what="DISPLAY='$display' run.sh $*"
  [ "$rc" = "$want" ] || { cat "$work/err" >&2; fail "$what: exit $rc, expected $want"; }
  [ "$(wc -l <"$work/ran")" = "$runs" ] || fail "$what: ran $(wc -l <"$work/ran") of the stand-ins, not $runs: $(cat "$work/ran")"
}

run_case "" 1 0
grep -qF "verlamo: no display to open the window on (DISPLAY is not set)" "$work/err" ||
  fail "no word of the missing display: $(cat "$work/err")"
run_case "" 1 0 some-folder -- --print
run_case "" 0 3 --print some-folder
run_case "" 0 3 --display=:5
run_case ":5" 0 3 some-folder
echo "run_script: ok"
