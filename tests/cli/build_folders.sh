#!/usr/bin/env bash
# scripts/run.sh and scripts/test.sh build in folders of their own, so one
# never turns the other's tests off, and VERLAMO_BUILD_DIR still names
# the folder; a folder named for both keeps its tests. cmake, ctest,
# setup.sh and the program are stand-ins that note how they were called.
#
#   build_folders.sh SCRIPTS_FOLDER
set -euo pipefail
scripts=${1:?usage: $0 SCRIPTS_FOLDER}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-folders.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
mkdir -p "$root/scripts" "$work/bin"
cp "$scripts/run.sh" "$scripts/test.sh" "$scripts/build.sh" "$root/scripts/"
chmod 755 "$root/scripts/"*
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup.sh"
# cmake notes the folder it configures (-B) and the tests' setting, and
# makes the folder as a configure would, the program a stand-in too.
cat >"$work/bin/cmake" <<'STUB'
#!/bin/bash
build= testing=
while [ $# -gt 0 ]; do
  case $1 in
    -B) build=$2; shift ;;
    -DBUILD_TESTING=*) testing=${1#-DBUILD_TESTING=} ;;
  esac
  shift
done
[ -n "$build" ] || exit 0
echo "configure ${build#"$ROOT"/} $testing" >>"$LOG"
mkdir -p "$build/app"
echo "BUILD_TESTING:BOOL=$testing" >"$build/CMakeCache.txt"
printf '#!/bin/sh\necho "ran %s" >>"%s"\n' "${build#"$ROOT"/}" "$LOG" >"$build/app/verlamo"
chmod 755 "$build/app/verlamo"
STUB
printf '#!/bin/sh\necho "ctest in ${PWD#"$ROOT"/}" >>"$LOG"\n' >"$work/bin/ctest"
chmod 755 "$root/scripts/setup.sh" "$work/bin/cmake" "$work/bin/ctest"
export ROOT=$root LOG=$work/log PATH=$work/bin:$PATH VERLAMO_SANITIZE=0 DISPLAY=:5

# run_case WANT SCRIPT [ENV=VALUE...]: the calls SCRIPT makes, one a line.
run_case() {
  local want=$1 script=$2
  shift 2
  : >"$LOG"
  env "$@" bash "$root/scripts/$script" </dev/null >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "$script failed"; }
  [ "$(cat "$LOG")" = "$want" ] || fail "$script $*:"$'\n'"$(cat "$LOG")"$'\nnot\n'"$want"
}
run_case $'configure build-app OFF\nran build-app' run.sh
run_case $'configure build ON\nctest in build' test.sh
# After the suite's build the program's is still its own, and back.
run_case $'configure build-app OFF\nran build-app' run.sh
grep -qx 'BUILD_TESTING:BOOL=ON' "$root/build/CMakeCache.txt" || fail "run.sh turned the tests off in build/"
# One folder named for both keeps its tests.
run_case $'configure shared ON\nctest in shared' test.sh VERLAMO_BUILD_DIR="$root/shared"
run_case $'configure shared ON\nran shared' run.sh VERLAMO_BUILD_DIR="$root/shared"
run_case $'configure own OFF\nran own' run.sh VERLAMO_BUILD_DIR="$root/own"
echo "build_folders: ok"
