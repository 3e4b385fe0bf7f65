#!/usr/bin/env bash
# Makes docs/sharpen.png: tests/data/jpeg/wuffs/harvesters.jpeg reduced to a
# quarter by skorvan-batch without --sharpen, with --sharpen (0.5) and with
# --sharpen=1.5, the same detail of each enlarged three times (whole
# pixels, no smoothing) side by side.
#   scripts/sharpen-figure.sh [OUTPUT.png]   (default: docs/sharpen.png)
# SKORVAN_BATCH picks the program (default: build/cli/skorvan-batch).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${SKORVAN_BATCH:-$root/build/cli/skorvan-batch}
output=$(realpath -m "${1:-$root/docs/sharpen.png}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/tests/data/jpeg/wuffs/harvesters.jpeg" "$work/"
for amount in none 0.5 1.5; do
  case $amount in
    none) option= ;;
    0.5) option=--sharpen ;;
    *) option=--sharpen=$amount ;;
  esac
  "$batch" -s "$work" -o "$work/$amount" --percent 25 -t png $option >/dev/null
done
/usr/bin/python3 - "$work" "$output" <<'PY'
import sys
from PIL import Image, ImageDraw
work, output = sys.argv[1:]
box, scale, gap, label = (192, 152, 256, 200), 3, 8, 16
panels = [("without", "none"), ("--sharpen", "0.5"), ("--sharpen=1.5", "1.5")]
w, h = (box[2] - box[0]) * scale, (box[3] - box[1]) * scale
figure = Image.new("RGB", (len(panels) * w + (len(panels) - 1) * gap, h + label), "white")
draw = ImageDraw.Draw(figure)
for i, (text, folder) in enumerate(panels):
    with Image.open(f"{work}/{folder}/harvesters.png") as im:
        crop = im.convert("RGB").crop(box).resize((w, h), Image.NEAREST)
    x = i * (w + gap)
    figure.paste(crop, (x, label))
    draw.text((x + 2, 2), text, fill="black")
figure.save(output, optimize=True)
PY
echo "wrote $output"
