#!/usr/bin/python3
"""Decodes GIF files with Pillow, the independent judge of the GIF codec.

Usage: gif_reference.py rgb OUTDIR FILE...
       gif_reference.py indices OUTDIR FILE...
       gif_reference.py frames OUTDIR FILE...

rgb: for the i-th FILE writes OUTDIR/i.rgb holding seven little-endian 32-bit
numbers (screen width, height; the first frame's box left, top, right,
bottom; 1 when the data was cut short and Pillow decoded what there was,
else 0), then the first frame's pixels as red, green, blue bytes on the whole
screen, top row first. A transparent pixel shows its colour-table colour.

indices: writes OUTDIR/i.idx holding width and height (32 bits each), the
number of palette entries Pillow holds (32 bits), the palette as red, green,
blue bytes, then the first frame's palette indices, top row first.

frames: writes OUTDIR/i.frames holding the number of frames, the screen
width and height (32 bits each), then every frame as Pillow shows it, as red,
green, blue bytes on the whole screen, top row first. Frames whose data ends
early are decoded as far as it goes.

A file Pillow refuses gives OUTDIR/i.err holding the error. Exits with 2 when
Pillow cannot be imported, so that a comparison fails instead of passing empty.
"""
import os
import struct
import sys

try:
    from PIL import Image, ImageFile
except ImportError as error:
    print(f"Pillow is not available: {error}", file=sys.stderr)
    sys.exit(2)


def first_frame(path):
    with Image.open(path) as im:
        box = im.tile[0][1] if im.tile else (0, 0) + im.size
        truncated = 0
        try:
            im.load()
        except OSError as error:
            if "truncated" not in str(error):
                raise
            # Decode again as far as the data goes.
            ImageFile.LOAD_TRUNCATED_IMAGES = True
            try:
                with Image.open(path) as again:
                    again.load()
                    return again.copy(), box, 1
            finally:
                ImageFile.LOAD_TRUNCATED_IMAGES = False
        return im.copy(), box, truncated


def rgb(path):
    im, box, truncated = first_frame(path)
    out = im.convert("RGB")
    return struct.pack("<7I", *out.size, *box, truncated) + out.tobytes()


def indices(path):
    with Image.open(path) as im:
        im.load()
        if im.mode != "P":
            raise ValueError(f"mode {im.mode}, not P")
        palette = im.getpalette() or []
        count = len(palette) // 3
        return struct.pack("<3I", *im.size, count) + bytes(palette[: count * 3]) + im.tobytes()


def frames(path):
    # Pillow calls a frame whose codes end before its last pixel truncated.
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with Image.open(path) as im:
            shown = []
            for k in range(getattr(im, "n_frames", 1)):
                im.seek(k)
                shown.append(im.convert("RGB").tobytes())
            return struct.pack("<3I", len(shown), *im.size) + b"".join(shown)
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False


def main():
    mode, out = sys.argv[1], sys.argv[2]
    decode = {"rgb": (rgb, "rgb"), "indices": (indices, "idx"), "frames": (frames, "frames")}[mode]
    for i, path in enumerate(sys.argv[3:]):
        try:
            data = decode[0](path)
            name = f"{i}.{decode[1]}"
        except Exception as error:  # every refusal is an outcome to record
            data = f"{type(error).__name__}: {error}".encode()
            name = f"{i}.err"
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
