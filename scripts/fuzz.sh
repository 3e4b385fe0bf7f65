#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60), seeded with the shared test corpus of its format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${SKORVAN_FUZZ_BUILD_DIR:-$root/build-fuzz}
testdata="$root/tests/data"

"$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKORVAN_FUZZ=ON -DSKORVAN_TESTS=OFF -DSKORVAN_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "$build"/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzzer)
  mkdir -p "$work/$name"
  # Seeds are copied into the scratch corpus, never into the project.
  [ -d "$testdata/$name" ] && find "$testdata/$name" -type f -exec cp {} "$work/$name/" \;
  echo "== fuzzing $name for ${seconds}s"
  "$target" "$work/$name" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" 2>&1 | tail -n 15
done
