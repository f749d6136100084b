#!/usr/bin/env bash
# Configures and builds Verlamo, showing the build's progress: the program
# alone in ./build-app, or with -DBUILD_TESTING=ON (as scripts/test.sh
# passes it) the test suite too in ./build; $VERLAMO_BUILD_DIR names
# another folder for either. So scripts/run.sh and scripts/test.sh never
# build in one folder, and ctest in build/ always finds the suite.
#
#   scripts/build.sh [CMAKE_OPTION...]
#
# VERLAMO_JOBS sets how many jobs the build runs at once (default: one per
# processor). A folder already configured with its tests keeps them unless an option
# says otherwise, so a folder named for both is not turned back and forth.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
testing=OFF
for arg in "$@"; do
  case $arg in
    -DBUILD_TESTING=ON | -DBUILD_TESTING:BOOL=ON) testing=ON ;;
  esac
done
if [ "$testing" = ON ]; then
  build=${VERLAMO_BUILD_DIR:-$root/build}
else
  build=${VERLAMO_BUILD_DIR:-$root/build-app}
  grep -qx 'BUILD_TESTING:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && testing=ON
fi
echo "build: configuring in $build" >&2
cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING="$testing" "$@"
cmake --build "$build" -j"${VERLAMO_JOBS:-$(nproc)}"
