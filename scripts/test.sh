#!/usr/bin/env bash
# Builds Skorvan with its tests and runs every test. Extra arguments go to
# cmake's configure step; SKORVAN_BUILD_DIR picks the build folder (default:
# build); SKORVAN_TEST_EXCLUDE, a ctest regular expression, leaves tests out.
# The tests are always configured on, and ctest fails when it finds none, so
# a build folder left by another command can never pass empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKORVAN_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DSKORVAN_TESTS=ON "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" \
  ${SKORVAN_TEST_EXCLUDE:+-E "$SKORVAN_TEST_EXCLUDE"}
