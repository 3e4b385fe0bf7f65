#!/usr/bin/env bash
# Renders the program's icon, packaging/skorvan.svg, into the 48 and
# 256-pixel PNGs committed beside it. Run it after changing the drawing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" -o "$root/packaging/skorvan-$size.png" "$root/packaging/skorvan.svg"
done
