#!/usr/bin/env bash
# Remakes the WebP test files of this folder with libwebp's own tools
# (cwebp, img2webp, webpmux) from sources that Python and Pillow draw here;
# the two hostile files are written byte by byte. Needs the packages webp and
# python3-pil (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")"
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$work" <<'PY'
import random, struct, sys
from PIL import Image, ImageCms, ImageDraw

out = sys.argv[1]
rnd = random.Random(6)

def photo(w, h, seed):
    """Smooth shading, a few shapes and grain: a small stand-in for a photo."""
    r = random.Random(seed)
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (40 + 180 * x // w, 60 + 150 * y // h, 200 - 120 * (x + y) // (w + h))
    d = ImageDraw.Draw(im)
    for _ in range(6):
        x0, y0 = r.randrange(w), r.randrange(h)
        d.ellipse([x0, y0, x0 + r.randrange(8, w // 2), y0 + r.randrange(8, h // 2)],
                  fill=(r.randrange(256), r.randrange(256), r.randrange(256)))
    for y in range(h):
        for x in range(w):
            p = px[x, y]
            n = r.randrange(-12, 13)
            px[x, y] = tuple(max(0, min(255, c + n)) for c in p)
    return im

def with_alpha(im):
    """Opacity from clear at the left to solid at the right, with a fully clear hole."""
    w, h = im.size
    a = Image.new("L", (w, h))
    pa = a.load()
    for y in range(h):
        for x in range(w):
            pa[x, y] = 255 * x // (w - 1)
    ImageDraw.Draw(a).rectangle([w // 2, h // 4, w // 2 + w // 8, h // 2], fill=0)
    rgba = im.copy()
    rgba.putalpha(a)
    return rgba

photo(96, 64, 1).save(out + "/photo.png")
with_alpha(photo(96, 64, 2)).save(out + "/alpha.png")
for i in range(3):
    photo(48, 32, 10 + i).save(out + "/frame%d.png" % i)

# An EXIF block (little-endian TIFF) with orientation 6: turn right to stand up.
tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + struct.pack("<HHII", 0x0112, 3, 1, 6) + struct.pack("<I", 0)
open(out + "/exif6.bin", "wb").write(tiff)

# An sRGB profile with a fixed date and no profile ID, so that it is the same every time.
icc = bytearray(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
icc[24:36] = struct.pack(">6H", 2026, 1, 1, 0, 0, 0)
icc[84:100] = bytes(16)
open(out + "/srgb.icc", "wb").write(bytes(icc))
PY

cwebp -quiet -q 75 "$work/photo.png" -o lossy.webp
cwebp -quiet -lossless "$work/photo.png" -o lossless.webp
cwebp -quiet -q 75 "$work/alpha.png" -o lossy-alpha.webp
cwebp -quiet -lossless -exact "$work/alpha.png" -o lossless-alpha.webp
img2webp -loop 0 -lossless -d 100 "$work/frame0.png" "$work/frame1.png" "$work/frame2.png" -o animation.webp >/dev/null
webpmux -set exif "$work/exif6.bin" lossy.webp -o exif-orientation-6.webp
webpmux -set icc "$work/srgb.icc" lossless.webp -o icc-profile.webp
# The first half of the lossy file: a truncated download.
head -c "$(( $(stat -c %s lossy.webp) / 2 ))" lossy.webp > truncated.webp

"$python" - <<'PY'
import struct

def chunk(tag, payload):
    return tag + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")

def riff(body):
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body

def vp8x(flags, w, h):
    return chunk(b"VP8X", bytes([flags, 0, 0, 0]) + (w - 1).to_bytes(3, "little") + (h - 1).to_bytes(3, "little"))

# lossless.webp's image chunk under a VP8X that claims a 20000 x 20000 canvas
# (400 megapixels, above the program's limit): refused before any pixel.
data = open("lossless.webp", "rb").read()
image = data[12:]
open("lying-canvas.webp", "wb").write(riff(vp8x(0, 20000, 20000) + image))
# The same canvas over an animation whose one frame is that small picture.
frame = (0).to_bytes(6, "little") + (95).to_bytes(3, "little") + (63).to_bytes(3, "little") + bytes([100, 0, 0, 0])
anim = chunk(b"ANIM", bytes(4) + struct.pack("<H", 0))
open("lying-canvas-animation.webp", "wb").write(riff(vp8x(0x02, 20000, 20000) + anim + chunk(b"ANMF", frame + image)))
PY
