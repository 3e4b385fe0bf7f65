#!/usr/bin/python3
"""Decodes a HEIC, HEIF or AVIF file with the libraries' own command-line
decoders, the judges of the libheif rows.

Usage: heif_reference.py TOOL FILE OUT

TOOL is heif-convert or avifdec. The tool writes a PNG, read here: OUT gets
the width, height and channel count (3 or 4) as little-endian 32-bit
numbers, then the samples, red first, top row first. 16-bit PNGs (what the
tools write for 10 and 12-bit pictures: heif-convert shifts the samples to
the top, avifdec scales them) become 8 bits as rounding the coded samples
gives. Exits 1 with the tool's message when it refuses the file.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    data = open(path, "rb").read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert colour in (2, 6) and depth in (8, 16) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    size = depth // 8 * channels
    stride = width * size
    raw = zlib.decompress(idat)
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - size] if i >= size else 0
            b = prior[i]
            c = prior[i - size] if i >= size else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        prior = row
    return width, height, channels, depth, b"".join(rows)


def main():
    tool, path, out = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "out.png")
        if tool == "heif-convert":
            command = ["heif-convert", "--quiet", path, png]
        else:
            # libheif 1.15 repeats chroma samples; avifdec must do the same.
            command = ["avifdec", "-u", "nearest", "-d", "16", path, png]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0 or not os.path.exists(png):
            print(done.stdout.decode(errors="replace"), file=sys.stderr)
            sys.exit(1)
        width, height, channels, depth, samples = read_png(png)
    if depth == 16:
        words = struct.unpack(f">{len(samples) // 2}H", samples)
        if tool == "heif-convert":
            # The coded sample shifted to the top bits; every 10 and 12-bit
            # value leaves its low bits zero, so the depth shows in them.
            bits = 10 if all(w & 63 == 0 for w in words) else 12
            top = (1 << bits) - 1
            samples = bytes(((w >> (16 - bits)) * 255 + top // 2) // top for w in words)
        else:
            samples = bytes((w * 255 + 32767) // 65535 for w in words)
    with open(out, "wb") as f:
        f.write(struct.pack("<III", width, height, channels) + samples)


if __name__ == "__main__":
    main()
