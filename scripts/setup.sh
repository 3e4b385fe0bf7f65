#!/usr/bin/env bash
# Installs the Debian packages that building, testing and fuzzing need.
# Runs as root on CI; elsewhere it asks sudo. Does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev
  libwebp-dev libheif-dev libjxl-dev liblcms2-dev
  webp libheif-examples libavif-bin libjxl-tools
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth x11-utils xdotool
  python3 python3-pil libimage-exiftool-perl pngcheck libjpeg-turbo-progs time strace
  desktop-file-utils appstream man-db dpkg-dev librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
