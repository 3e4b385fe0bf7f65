#!/usr/bin/python3
"""Decodes JPEG files with Pillow, the independent judge of the JPEG path.

Usage: jpeg_reference.py OUTDIR FILE...

For the i-th FILE it writes OUTDIR/i.rgb (width and height as two
little-endian 32-bit numbers, then the pixels as red, green, blue bytes, top
row first) or OUTDIR/i.err holding Pillow's error. When Pillow refuses a file
only because its data ends early, it decodes it again with truncated images
allowed and writes OUTDIR/i.partial.rgb as well. Grey images become equal
red, green and blue; CMYK images go through Pillow's own conversion (Adobe's
inverted inks). Exits with 2 when Pillow cannot be imported, so that the
comparison fails instead of passing empty.
"""
import os
import struct
import sys

try:
    from PIL import Image, ImageFile
except ImportError as error:
    print(f"Pillow is not available: {error}", file=sys.stderr)
    sys.exit(2)


def decode(path):
    with Image.open(path) as im:
        im.load()
        rgb = im.convert("RGB")
        return struct.pack("<II", *rgb.size) + rgb.tobytes()


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    for i, path in enumerate(sys.argv[2:]):
        try:
            write(out, f"{i}.rgb", decode(path))
            continue
        except Exception as error:  # every refusal is an outcome to record
            write(out, f"{i}.err", f"{type(error).__name__}: {error}".encode())
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            write(out, f"{i}.partial.rgb", decode(path))
        except Exception:
            pass
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False


if __name__ == "__main__":
    main()
