#!/usr/bin/python3
"""Decodes TGA files with Pillow, the independent judge of the TGA reader.

Usage: tga_reference.py [--truncated] OUTDIR FILE...

For the i-th FILE it writes OUTDIR/i.rgba (width and height as two
little-endian 32-bit numbers, then the pixels as red, green, blue, alpha
bytes, top row first; alpha is 255 for images without one) or OUTDIR/i.err
holding Pillow's error. With --truncated, files that end early are decoded
as far as their data goes. Exits with 2 when Pillow cannot be imported, so
that the comparison fails instead of passing empty.
"""
import os
import struct
import sys

try:
    from PIL import Image, ImageFile
except ImportError as error:
    print(f"Pillow is not available: {error}", file=sys.stderr)
    sys.exit(2)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--truncated":
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        args = args[1:]
    out = args[0]
    for i, path in enumerate(args[1:]):
        try:
            with Image.open(path) as im:
                im.load()
                rgba = im.convert("RGBA")
                data = struct.pack("<II", *rgba.size) + rgba.tobytes()
            name = f"{i}.rgba"
        except Exception as error:  # every refusal is an outcome to record
            data = f"{type(error).__name__}: {error}".encode()
            name = f"{i}.err"
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
