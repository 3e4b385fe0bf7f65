#!/usr/bin/env bash
# The bomb table: crafts hostile files (bench/make_bombs.py) and runs each
# through skorvan-batch, reporting wall time, peak memory and the outcome.
# A benchmark, not a test: every file should be done or refused within 2 s
# and 1 GiB, except those named "-limit", which declare a legitimate size
# near the pixel limit and may cost what a real image of that size costs.
#
#   bench/bombs.sh [BUILD_DIR [PATTERN]]   (default: build, every file; a
#   PATTERN such as 'png-*' runs only the files it matches)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pattern=${2:-*}
batch=$build/cli/skorvan-batch
[ -x "$batch" ] || { echo "no $batch; build first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_bombs.py" "$work/in"

printf '%-44s %9s %8s %10s  %s\n' file bytes seconds "peak MiB" outcome
for file in "$work"/in/$pattern; do
  name=$(basename "$file")
  rm -rf "$work/out"
  set +e
  /usr/bin/time -f '%e %M' -o "$work/time" "$batch" -s "$work/in" -o "$work/out" --max-side 512 \
    "$name" >/dev/null 2>"$work/err"
  status=$?
  set -e
  read -r seconds kib < <(tail -n 1 "$work/time")
  if [ "$status" -eq 0 ]; then
    outcome=done
  else
    outcome="refused: $(grep -v '^Command exited' "$work/err" | head -n 1 | sed "s|.*$name: ||" | cut -c1-70)"
  fi
  printf '%-44s %9d %8s %10d  %s\n' "$name" "$(stat -c %s "$file")" "$seconds" $((kib / 1024)) "$outcome"
done
