#!/usr/bin/env bash
# A build with -DBUILD_TESTING=OFF configures where GoogleTest cannot be
# found, and its default target holds the program and no test binary.
#
#   build_without_tests.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: $0 SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/verlamo-notests.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# CMAKE_DISABLE_FIND_PACKAGE_GTest makes any search for GoogleTest fail, as
# on a machine without libgtest-dev.
cmake -S "$src" -B "$work/build" -G "Unix Makefiles" --log-level=WARNING \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring without GoogleTest failed"; }

# The Makefile generator's help lists every target, "... NAME" a line.
cmake --build "$work/build" --target help >"$work/targets" 2>&1 || { cat "$work/targets" >&2; fail "no target list"; }
grep -qx '\.\.\. verlamo' "$work/targets" || { cat "$work/targets" >&2; fail "no verlamo target"; }
for t in core_tests gui_tests verlamo_xwin; do
  if grep -qx "\.\.\. $t" "$work/targets"; then fail "$t is defined without BUILD_TESTING"; fi
done
# And no test is registered.
(cd "$work/build" && ctest -N) >"$work/ctest.log"
grep -q '^Total Tests: 0$' "$work/ctest.log" || { cat "$work/ctest.log" >&2; fail "tests registered without BUILD_TESTING"; }
echo "build_without_tests: ok"
