#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60), seeded with the project's corpus of its format and its kept
# regressions (fuzz/regressions/<format>/).
#
# Every crash, leak, out-of-memory and timeout input is kept in
# SKORVAN_FUZZ_FINDINGS (default build-fuzz/findings/<run>/<format>/), the whole
# report is printed, and the script exits 1 when any target found something.
# Targets skip accepted images declared above 2^22 pixels, so short runs stay
# fast; SKORVAN_FUZZ_MAX_PIXELS=268435456 lets a hunting run decode any size
# within the project's limit (fuzz/FuzzBudget.h).
# Minimise a find with `<target> -minimize_crash=1 -runs=10000 FILE` and
# commit it under fuzz/regressions/<format>/ beside its fix.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${SKORVAN_FUZZ_BUILD_DIR:-$root/build-fuzz}
findings=${SKORVAN_FUZZ_FINDINGS:-$build/findings}/$(date +%Y%m%d-%H%M%S)

set -e
"$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKORVAN_FUZZ=ON -DSKORVAN_TESTS=OFF -DSKORVAN_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target fuzzers
set +e

# The growing corpus is scratch; seeds come from the project and stay there.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One target: its seeds, then SECONDS of fuzzing; the exit status goes to
# $work/<name>.status.
fuzz_one() {
  local target=$1 name
  name=$(basename "$target" _fuzzer)
  mkdir -p "$work/$name" "$findings/$name"
  for seeds in "$root/tests/data/$name" "$root/fuzz/regressions/$name"; do
    [ -d "$seeds" ] && find "$seeds" -type f ! -name '*.md' -exec cp {} "$work/$name/" \;
  done
  # Targets decode any declared size within the project's limit; memory is
  # bounded here instead: no single allocation above the largest image
  # (1 GiB and a little), and no more in all than a few images of that size.
  "$target" "$work/$name" -max_total_time="$seconds" -max_len=65536 \
    -malloc_limit_mb=1100 -rss_limit_mb=6144 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$findings/$name/" \
    >"$work/$name.log" 2>&1
  echo $? >"$work/$name.status"
}

# Each target is one process on one core: as many run at once as there are
# cores, and their reports follow in the targets' order.
targets=()
for target in "$build"/fuzz/*_fuzzer; do
  [ -x "$target" ] && targets+=("$target")
done
cores=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  echo "== fuzzing $(basename "$target" _fuzzer) for ${seconds}s"
  fuzz_one "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzzer)
  status=$(cat "$work/$name.status" 2>/dev/null || echo 1)
  echo "== $name"
  if [ "$status" -ne 0 ] || compgen -G "$findings/$name/*" >/dev/null; then
    cat "$work/$name.log"
    echo "== $name FAILED (exit $status); inputs kept in $findings/$name/:"
    ls -l "$findings/$name/"
    failed+=("$name")
  else
    tail -n 15 "$work/$name.log"
  fi
done

find "$findings" -depth -type d -empty -delete 2>/dev/null
if [ ${#failed[@]} -ne 0 ]; then
  echo "== fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "== fuzzing found nothing"
