#!/usr/bin/env bash
# Builds Skorvan and opens its window. Arguments go to the program (Qt's own,
# such as -platform offscreen). It builds in a folder of its own (default:
# build-run), so it never changes how the test command's build is configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKORVAN_RUN_BUILD_DIR:-$root/build-run}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DSKORVAN_TESTS=OFF -DSKORVAN_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target skorvan
exec "$build/app/ui/skorvan" "$@"
