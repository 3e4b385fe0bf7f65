#!/usr/bin/env bash
# Starts the real program under Xvfb: its window must map with its title,
# fixed size and centred place, close on request (SIGTERM, as a session end
# sends) and write its settings file. Exits 77 (skipped) without Xvfb.
#   xvfb_smoke.sh PATH/TO/skorvan
set -euo pipefail
program=$1
for tool in xvfb-run xdotool xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d /tmp/skorvan-smoke-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A copy, so the settings file is made beside it, in the scratch folder.
cp "$program" "$work/skorvan"
mkdir "$work/Fotos für Ana"
# Sanitizer builds: libdbus, which Qt's X11 platform loads, keeps a buffer
# until the process ends.
printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# libxkbcommon calls strndup on a name that is not NUL-terminated, which is
# legal but fails AddressSanitizer's strict string checks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"

cat >"$work/skorvan.ini" <<INI
[Configuration]
Source Folder=$work/Fotos für Ana/
Image Percent=0x20
INI

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
work=$1
fail() { echo "FAILED: $*"; kill -KILL "$pid" 2>/dev/null || true; exit 1; }
"$work/skorvan" & pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Skorvan 1\.2$' | head -n 1) ||
  fail "no window titled 'Skorvan 1.2' appeared"
[ "$(xdotool getwindowname "$window")" = "Skorvan 1.2" ] || fail "title $(xdotool getwindowname "$window")"
info=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
left=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
top=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
[ "$width" = 513 ] && [ "$height" = 531 ] || fail "size ${width}x${height}, not 513x531"
# The screen is 1024 x 768.
[ $((left - (1024 - 513) / 2)) -ge -1 ] && [ $((left - (1024 - 513) / 2)) -le 1 ] || fail "not centred: x $left"
[ $((top - (768 - 531) / 2)) -ge -1 ] && [ $((top - (768 - 531) / 2)) -le 1 ] || fail "not centred: y $top"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q 'minimum size: 513 by 531' <<<"$hints" && grep -q 'maximum size: 513 by 531' <<<"$hints" ||
  fail "the window can be resized: $hints"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status after the close request"
echo "window mapped as 'Skorvan 1.2', ${width}x${height} at $left,$top; closed on request"

# Opened with a name that is not there, as a file manager might: the report
# comes as a box over the window, and a close request still ends it all.
"$work/skorvan" "$work/gone.bmp" & pid=$!
for _ in $(seq 120); do
  [ "$(xdotool search --onlyvisible --name '^Skorvan 1\.2$' | wc -l)" -ge 2 ] && break
  sleep 0.5
done
[ "$(xdotool search --onlyvisible --name '^Skorvan 1\.2$' | wc -l)" -ge 2 ] || fail "no report of gone.bmp over the window"
kill -TERM "$pid"
timeout 30 tail --pid="$pid" -f /dev/null || fail "still running with its report open after the close request"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status after the close request with a report open"
echo "a name not opened is reported over the window; closed on request with the report open"
INSIDE
chmod +x "$work/inside.sh"
# -noreset: the server would otherwise reset when the first window closes,
# and the next start could find no display.
xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$work/inside.sh" "$work"

expected="[Configuration]
Source Folder=$work/Fotos für Ana/
Image Percent=32
Result Folder=
Image Pixels=1024
Image Width=1024
Image Height=768
Image Quality=84.5"
if [ "$(cat "$work/skorvan.ini")" != "$expected" ]; then
  echo "FAILED: settings file after close:"
  cat "$work/skorvan.ini"
  exit 1
fi
echo "settings file written with the seven keys"
