#!/usr/bin/env bash
# Builds the Debian package with cpack into a scratch folder and inspects it
# with dpkg-deb: exactly the installed files under /usr, and the control
# fields with the libraries the programs need. Exits 77 (skipped) without
# dpkg-deb or dpkg-shlibdeps.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $*"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/skorvan-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/skorvan_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single skorvan_*.deb: $(ls "$work")"
deb=${debs[0]}

listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
expected=$(sort "$here/installed-files.txt")
[ "$listed" = "$expected" ] || fail "package files:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"

info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = skorvan ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Version)" ] && [ -n "$(field Maintainer)" ] || fail "no Version or Maintainer"
depends=$(field Depends)
# Found by dpkg-shlibdeps from the programs, plus Qt's platform plugins.
names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for package in libc6 libstdc++6 libjpeg62-turbo zlib1g liblcms2-2 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
echo "$(basename "$deb"): the $(wc -l <<<"$listed") installed files; Depends: $depends"
