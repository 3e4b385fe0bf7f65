#!/usr/bin/python3
"""Decodes image files with Pillow, the independent judge of the BMP reader.

Usage: bmp_reference.py OUTDIR FILE...

For the i-th FILE it writes OUTDIR/i.rgb (width and height as two
little-endian 32-bit numbers, then the pixels as red, green, blue bytes, top
row first) or OUTDIR/i.err holding Pillow's error. Exits with 2 when Pillow
cannot be imported, so that the comparison fails instead of passing empty.
"""
import os
import struct
import sys

try:
    from PIL import Image
except ImportError as error:
    print(f"Pillow is not available: {error}", file=sys.stderr)
    sys.exit(2)


def main():
    out = sys.argv[1]
    for i, path in enumerate(sys.argv[2:]):
        try:
            with Image.open(path) as im:
                im.load()
                rgb = im.convert("RGB")
                data = struct.pack("<II", *rgb.size) + rgb.tobytes()
            name = f"{i}.rgb"
        except Exception as error:  # every refusal is an outcome to record
            data = f"{type(error).__name__}: {error}".encode()
            name = f"{i}.err"
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
