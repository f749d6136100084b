#!/usr/bin/env bash
# Configures and builds Verlamo in ./build (or $VERLAMO_BUILD_DIR), showing
# the build's progress.
#
#   scripts/build.sh [CMAKE_OPTION...]
#
# Builds the program alone unless an option says otherwise (scripts/test.sh
# passes -DBUILD_TESTING=ON). VERLAMO_JOBS sets how many jobs the build
# runs at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERLAMO_BUILD_DIR:-$root/build}
echo "build: configuring in $build" >&2
cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF "$@"
cmake --build "$build" -j"${VERLAMO_JOBS:-$(nproc)}"
