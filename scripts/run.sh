#!/usr/bin/env bash
# Builds Skorvan and starts it. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKORVAN_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DSKORVAN_TESTS=OFF -DSKORVAN_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target skorvan-batch
exec "$build/cli/skorvan-batch" "$@"
