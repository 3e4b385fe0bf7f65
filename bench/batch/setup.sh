#!/usr/bin/env bash
# Installs what the batch benchmark runs besides skorvan-batch: hyperfine,
# vipsthumbnail (libvips-tools) and Pillow (python3-pil). Needs root.
set -euo pipefail
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v vipsthumbnail >/dev/null || missing+=(libvips-tools)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
if ((${#missing[@]})); then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
