#!/usr/bin/python3
"""Decodes PNG files with Pillow, the independent judge of the PNG reader.

Usage: png_reference.py OUTDIR FILE...

For the i-th FILE it writes OUTDIR/i.rgb (width and height as two
little-endian 32-bit numbers, then the pixels as red, green, blue bytes, top
row first) or OUTDIR/i.err holding Pillow's error. Pillow's pixels are brought
to what the program shows for them, and nothing else is changed:
- 16-bit samples keep their high byte;
- a gAMA chunk maps every colour sample through the program's gamma table
  (only a gAMA that comes before the PLTE of a palette image, or before the
  image data of the others, takes part, as in the program);
- transparency (alpha, or a tRNS colour or table) is composited over white
  as (s * a + 255 * (255 - a) + 255) // 256.
Exits with 2 when Pillow cannot be imported.
"""
import os
import struct
import sys

try:
    from PIL import Image
except ImportError as error:
    print(f"Pillow is not available: {error}", file=sys.stderr)
    sys.exit(2)


def chunk_facts(path):
    """Colour type, bit depth and the gamma values for the palette and the image."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    color_type = depth = None
    current = None
    palette_gamma = image_gamma = None
    seen_plte = seen_idat = False
    while pos + 8 <= len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR" and color_type is None:
            depth, color_type = body[8], body[9]
        elif kind == b"gAMA":
            value = struct.unpack(">I", body)[0] if length == 4 else 1
            if value != 0:
                current = value
        elif kind == b"PLTE" and not seen_plte:
            palette_gamma = current
            seen_plte = True
        elif kind == b"IDAT" and not seen_idat:
            image_gamma = current
            seen_idat = True
        elif kind == b"IEND":
            break
        pos += 12 + length
    return color_type, depth, palette_gamma, image_gamma


def gamma_table(value):
    if value is None:
        return list(range(256))
    exponent = 1 / (value / 100000 * 2.2)
    return [min(255, max(0, round((i / 255) ** exponent * 255))) for i in range(256)]


def over_white(s, a):
    return (s * a + 255 * (255 - a) + 255) // 256


def decode(path):
    color_type, depth, palette_gamma, image_gamma = chunk_facts(path)
    gamma = gamma_table(palette_gamma if color_type == 3 else image_gamma)
    with Image.open(path) as im:
        im.load()
        width, height = im.size
        mode = im.mode
        trans = im.info.get("transparency")
        pixels = []
        if mode == "P":
            palette = im.getpalette() or []
            palette += [0] * (768 - len(palette))
            alphas = [255] * 256
            if isinstance(trans, bytes):
                for i, a in enumerate(trans[:256]):
                    alphas[i] = a
            elif isinstance(trans, int):
                alphas[trans] = 0
            for index in im.getdata():
                a = alphas[index]
                rgb = palette[index * 3:index * 3 + 3]
                pixels.append(tuple(over_white(gamma[c], a) for c in rgb))
        elif mode in ("I;16", "I;16B", "I", "L", "1"):
            values = list(im.getdata())
            for v in values:
                if mode == "1":
                    grey = 255 if v else 0
                elif mode == "L":
                    grey = v
                else:
                    grey = v >> 8
                a = 0 if trans is not None and not isinstance(trans, bytes) and raw_grey(v, mode, depth) == trans else 255
                g = over_white(gamma[grey], a)
                pixels.append((g, g, g))
        elif mode == "LA":
            for grey, a in im.getdata():
                g = over_white(gamma[grey], a)
                pixels.append((g, g, g))
        elif mode == "RGB":
            for r, g, b in im.getdata():
                a = 255
                if isinstance(trans, tuple):
                    # Pillow keeps only the high byte of 16-bit samples; the
                    # tRNS colour is compared at that precision.
                    key = tuple(t >> 8 for t in trans) if depth == 16 else trans
                    if (r, g, b) == key:
                        a = 0
                pixels.append((over_white(gamma[r], a), over_white(gamma[g], a), over_white(gamma[b], a)))
        elif mode == "RGBA":
            for r, g, b, a in im.getdata():
                pixels.append((over_white(gamma[r], a), over_white(gamma[g], a), over_white(gamma[b], a)))
        else:
            raise ValueError(f"mode {mode} not handled by the reference")
    out = bytearray(struct.pack("<II", width, height))
    for p in pixels:
        out += bytes(p)
    return bytes(out)


def raw_grey(v, mode, depth):
    """The file's grey sample for a Pillow value, as tRNS states it."""
    if mode == "1":
        return 1 if v else 0
    if mode == "L" and depth is not None and depth < 8:
        return v * ((1 << depth) - 1) // 255
    return v


def main():
    out = sys.argv[1]
    for i, path in enumerate(sys.argv[2:]):
        try:
            data = decode(path)
            name = f"{i}.rgb"
        except Exception as error:  # every refusal is an outcome to record
            data = f"{type(error).__name__}: {error}".encode()
            name = f"{i}.err"
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
