#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, then runs core_tests and
# the GUI tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (and warnings as errors) in a folder of their
# own, and core_tests a third time built with ThreadSanitizer (the walk's
# readers) in another.
#
#   scripts/test.sh [CTEST_OPTION...]
#
# The options go to the first pass. VERLAMO_SANITIZE=0 leaves the
# sanitizer passes out; VERLAMO_JOBS sets how many jobs each build runs at
# once (default: one per processor). A pass that finds no test to run
# fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERLAMO_BUILD_DIR:-$root/build}
sanitize=${VERLAMO_SANITIZE:-1}
sanitize_build=${VERLAMO_SANITIZE_BUILD_DIR:-$build-sanitize}
tsan_build=${VERLAMO_TSAN_BUILD_DIR:-$build-tsan}
jobs=${VERLAMO_JOBS:-$(nproc)}
"$root/scripts/setup.sh" --test
"$root/scripts/build.sh" -DBUILD_TESTING=ON
if [ "$sanitize" != 0 ]; then
  echo "build: configuring in $sanitize_build" >&2
  cmake -S "$root" -B "$sanitize_build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DVERLAMO_SANITIZE=ON -DVERLAMO_WERROR=ON
  # Only what the second pass runs.
  cmake --build "$sanitize_build" -j"$jobs" --target core_tests gui_tests
  echo "build: configuring in $tsan_build" >&2
  # With the checked calls of the package's hardened build too, so what
  # they warn of (an unused result) fails here as well.
  cmake -S "$root" -B "$tsan_build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DVERLAMO_SANITIZE=thread -DVERLAMO_WERROR=ON \
    -DCMAKE_C_FLAGS=-D_FORTIFY_SOURCE=2 -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2
  cmake --build "$tsan_build" -j"$jobs" --target core_tests
fi

# The X servers come from ctest's own fixtures (tests/x/xvfb.sh), one set
# per build folder, stopped at the end whatever happens, so this also runs
# where a display is present and the two passes never share a server.
work=$(mktemp -d /tmp/verlamo-test.XXXXXX)
sanitize_pid=
cleanup() {
  [ -n "$sanitize_pid" ] && kill -- "$sanitize_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset DISPLAY SESSION_MANAGER

# The second pass runs beside the first: most of the first one's time goes
# on waiting for windows, and the sanitizers' on the processor.
if [ "$sanitize" != 0 ]; then
  (
    export ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:check_initialization_order=1
    # Leaks inside GTK, fontconfig and GIO themselves are suppressed by
    # tests/lsan.supp; any other report fails the test. Stacks are unwound
    # from their debug information (the libraries keep no frame pointers),
    # deep enough to reach the GTK function a suppression names and short
    # enough not to reach far below our own frames.
    export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0:malloc_context_size=24
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    # GLib's slice allocator hides freed and leaked objects from the leak
    # checker.
    export G_SLICE=always-malloc G_DEBUG=gc-friendly
    cd "$sanitize_build"
    exec ctest --output-on-failure --no-tests=error --timeout 600 -R '^(core_tests\..*|gui_tests|gui_tests_144dpi)$'
  ) >"$work/sanitize.log" 2>&1 &
  sanitize_pid=$!
fi

status=0
(cd "$build" && ctest --output-on-failure --no-tests=error --timeout 600 "$@") || status=$?
# After the first pass, beside the second: a report of a race fails it.
tsan_status=0
if [ "$sanitize" != 0 ]; then
  (
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    cd "$tsan_build"
    ctest --output-on-failure --no-tests=error --timeout 900 -R '^core_tests\.'
  ) >"$work/tsan.log" 2>&1 || tsan_status=$?
fi
if [ -n "$sanitize_pid" ]; then
  sanitize_status=0
  wait "$sanitize_pid" || sanitize_status=$?
  sanitize_pid=
  echo
  echo "== The same core and GUI tests under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize_build)"
  cat "$work/sanitize.log"
  [ "$sanitize_status" = 0 ] || status=$sanitize_status
  echo
  echo "== core_tests under ThreadSanitizer ($tsan_build)"
  cat "$work/tsan.log"
  [ "$tsan_status" = 0 ] || status=$tsan_status
fi
exit "$status"
