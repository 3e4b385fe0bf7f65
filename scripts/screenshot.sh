#!/usr/bin/env bash
# Takes a screenshot of the window under Xvfb over a temporary folder of
# sample images from tests/data, with one file previewed and the
# folder added to the batch list.
#   scripts/screenshot.sh [OUTPUT.png [NAME...]]   (default: docs/screenshot.png)
# NAMEs, files or folders of the scratch folder ("Sample Pictures/flower.jpg",
# "Holiday/basn2c08.png"), are given to the program as a file manager's
# "Open with" gives them, and fill the batch list instead of "Add All":
#   scripts/screenshot.sh docs/open-with.png "Sample Pictures/flower.jpg" ...
# With --options first, the picture is of the options dialog instead, opened
# with "Options..." over two saved presets:
#   scripts/screenshot.sh --options docs/options.png
# QT_SCALE_FACTOR=2 scripts/screenshot.sh /tmp/shot2.png  shows it at a
# device pixel ratio of 2. SKORVAN_RUN_BUILD_DIR picks the build folder (as for scripts/run.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=window
if [ "${1:-}" = --options ]; then
  mode=options
  shift
fi
build=${SKORVAN_RUN_BUILD_DIR:-$root/build-run}
output=$(realpath -m "${1:-$root/docs/screenshot.png}")
shift || true
testdata="$root/tests/data"
scale=${QT_SCALE_FACTOR:-1}

"$root/scripts/setup.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DSKORVAN_TESTS=OFF -DSKORVAN_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target skorvan >/dev/null

work=$(mktemp -d /tmp/skorvan-screenshot-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Sample Pictures"
for f in bmp/wuffs/bricks-color.bmp bmp/wuffs/hibiscus.regular.bmp bmp/libjpeg-turbo/shira_bird8.bmp \
         bmp/image-rs/V5_24_Bit.bmp jpeg/pillow/flower.jpg jpeg/pillow/flower2.jpg \
         jpeg/libjpeg-turbo/testorig.jpg png/pngsuite/basn2c08.png; do
  cp "$testdata/$f" "$work/Sample Pictures/"
done
mkdir "$work/Holiday"
cp "$testdata/png/pngsuite/basn2c08.png" "$testdata/jpeg/pillow/flower2.jpg" "$work/Holiday/"
names=()
for name in "$@"; do
  [ -e "$work/$name" ] || { echo "no $name in the sample folders" >&2; exit 1; }
  names+=("$work/$name")
done
# A copy of the program, so its settings file is made beside it in $work.
cp "$build/app/ui/skorvan" "$work/skorvan"
cat > "$work/skorvan.ini" <<INI
[Configuration]
Source Folder=$work/Sample Pictures/
Result Folder=$work/Sample Pictures/out/
Image Percent=50
INI
mkdir -p "$work/config/skorvan"
cat > "$work/config/skorvan/presets.ini" <<INI
[web]
Size Mode=pixels
Image Pixels=1600
Save Type=jpg
Image Quality=80
Strip Metadata=yes

[print]
Save Type=png
PNG Compression=best
INI

cat > "$work/shoot.sh" <<'SHOT'
#!/usr/bin/env bash
set -euo pipefail
work=$1 output=$2 scale=$3 mode=$4
shift 4
XDG_CONFIG_HOME="$work/config" "$work/skorvan" "$@" & pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Skorvan 1\.2$' | head -n 1)
sleep 1
# Client coordinates of the layout, times the scale factor.
click() { xdotool mousemove --window "$window" "$(($1 * scale))" "$(($2 * scale))" click 1; sleep 0.5; }
click 60 170     # the third file of the list: its preview
[ $# -gt 0 ] || click 136 444    # "Add All"
sleep 1
if [ "$mode" = options ]; then
  click 468 495    # "Options..."
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Options$' | head -n 1)
  sleep 1
fi
geometry=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
w=$(awk '/Width:/ {print $2}' <<<"$geometry")
h=$(awk '/Height:/ {print $2}' <<<"$geometry")
/usr/bin/python3 - "$DISPLAY" "$x" "$y" "$w" "$h" "$output" <<'PY'
import sys
from PIL import ImageGrab
display, x, y, w, h, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=display).save(out)
PY
if [ "$mode" = window ]; then
  kill -TERM "$pid"
  wait "$pid"
else
  # The modal dialog's own loop holds off a polite end; its scratch
  # settings file is thrown away anyway.
  kill -KILL "$pid"
  wait "$pid" || true
fi
SHOT
chmod +x "$work/shoot.sh"
mkdir -p "$(dirname "$output")"
xvfb-run -a -s "-screen 0 $((640 * scale))x$((600 * scale))x24" "$work/shoot.sh" "$work" "$output" "$scale" "$mode" "${names[@]}"
echo "$output"
