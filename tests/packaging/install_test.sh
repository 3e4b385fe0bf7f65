#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks one side of it.
#   install_test.sh CHECK BUILD_DIR
#   files      exactly the expected files, under two prefixes; icons of their size;
#              the desktop entry's command and icon installed
#   desktop    desktop-file-validate passes (hints allowed)
#   appstream  appstreamcli validate --no-net passes
#   man        man -l renders both pages, and each page names exactly the
#              options of its program's --help
# Exits 77 (skipped) when the tool a check needs is missing.
set -euo pipefail
check=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
need() { command -v "$1" >/dev/null || { echo "SKIPPED: $1 is not installed"; exit 77; }; }
fail() { echo "FAILED: $*"; exit 1; }

work=$(mktemp -d /tmp/skorvan-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
install_into() {  # DESTDIR PREFIX
  DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
}
root=$work/dest/usr
install_into "$work/dest" /usr

# Option names (-s, --save-as, -platform) standing as words in a text.
options() { grep -oE -- '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u; }

case $check in
files)
  for prefix in /usr /opt/skorvan; do
    install_into "$work/p" "$prefix"
    listed=$(cd "$work/p$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
    expected=$(sort "$here/installed-files.txt")
    [ "$listed" = "$expected" ] || fail "files under $prefix:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"
    [ -z "$(find "$work/p" -path "$work/p$prefix" -prune -o -type f -print)" ] || fail "files outside $prefix"
    rm -rf "$work/p"
  done
  for size in 48 256; do
    png=$root/share/icons/hicolor/${size}x$size/apps/org.example.skorvan.png
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
    [ $(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))x$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3)) = ${size}x$size ] ||
      fail "$png is not $size x $size"
  done
  entry=$root/share/applications/org.example.skorvan.desktop
  grep -qx 'Exec=skorvan %F' "$entry" || fail "Exec line"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon not installed"
  # The whole help first: grep -q stops reading at its match, and a help
  # longer than a pipe's buffer would then end in SIGPIPE under pipefail.
  help=$("$root/bin/skorvan-batch" --help) && grep -q '^Usage: skorvan-batch' <<<"$help" ||
    fail "installed skorvan-batch --help"
  help=$("$root/bin/skorvan" --help) && grep -q '^Usage: skorvan' <<<"$help" || fail "installed skorvan --help"
  echo "installed exactly the $(wc -l <"$here/installed-files.txt") files under /usr and /opt/skorvan"
  ;;
desktop)
  need desktop-file-validate
  out=$(desktop-file-validate "$root/share/applications/org.example.skorvan.desktop" 2>&1) || fail "$out"
  if grep -v ': hint: ' <<<"$out" | grep -q .; then fail "$out"; fi
  echo "desktop entry valid${out:+ (hints: $out)}"
  ;;
appstream)
  need appstreamcli
  appstreamcli validate --no-net --pedantic "$root/share/metainfo/org.example.skorvan.metainfo.xml" || fail "metainfo"
  ;;
man)
  need man
  for page in skorvan skorvan-batch; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$root/share/man/man1/$page.1" 2>"$work/man.err") || fail "man -l $page.1"
    [ ! -s "$work/man.err" ] || fail "man -l $page.1: $(cat "$work/man.err")"
    grep -q '^SYNOPSIS' <<<"$text" || fail "$page.1 has no SYNOPSIS"
    in_help=$("$root/bin/$page" --help | options)
    in_page=$(options <<<"$text")
    [ -n "$in_help" ] && [ "$in_help" = "$in_page" ] ||
      fail "$page: options of --help and of the page differ:"$'\n'"$(diff <(echo "$in_help") <(echo "$in_page"))"
    echo "$page.1 renders and names the options of --help:" $in_page
  done
  ;;
*) fail "unknown check $check" ;;
esac
