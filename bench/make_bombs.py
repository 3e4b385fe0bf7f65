#!/usr/bin/env python3
"""Crafts the hostile files of the bomb table into a folder (see bombs.sh).

Each file attacks time or memory; the name says how. Files marked "limit"
declare a legitimate size near the pixel limit, so they may cost what a real
image of that size costs."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, middle=b"", idat=None, depth=8, colour=2):
    head = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if idat is None:  # black rows, all of them
        z = zlib.compressobj(9)
        row = b"\0" * (1 + 3 * width)
        idat = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    return b"\x89PNG\r\n\x1a\n" + head + middle + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def gif(screen_w, screen_h, frames, table=True):
    out = b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x80 if table else 0, 0, 0)
    if table:
        out += bytes(range(6))
    return out + frames + b";"


def gif_frame(w, h, codes=b"\x4c\x01"):  # minimum code size 2: clear, index 0, end
    return b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02" + sub_blocks(codes)


def sub_blocks(data):
    out = b""
    for at in range(0, len(data), 255):
        piece = data[at:at + 255]
        out += bytes([len(piece)]) + piece
    return out + b"\0"


def bmp(width, height, bits=24):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info), 0, 0, 14 + len(info)) + info


def tga(width, height, depth=24, kind=2, colour_map=b"", map_length=0, map_entry=0):
    head = struct.pack("<BBBHHBHHHHBB", 0, 1 if map_length else 0, kind, 0, map_length, map_entry, 0, 0,
                       width, height, depth, 0)
    return head + colour_map


def progressive_jpeg(scans, width, height):
    """A 16 x 16 colour picture coded in `scans` progressive scans, its frame
    rewritten to width x height (the scans then run out of data). The encoder
    writes at most 100; more repeat the last one (a decoder only warns)."""
    extra = max(scans - 100, 0)
    scans -= extra
    per_chroma = scans - 1 - 63
    bands = [per_chroma // 2, per_chroma - per_chroma // 2]
    script = ["0,1,2: 0-0, 0, 0;"] + [f"0: {k}-{k}, 0, 0;" for k in range(1, 64)]
    for component, count in zip((1, 2), bands):
        edges = [1 + round(i * 63 / count) for i in range(count + 1)]
        script += [f"{component}: {a}-{b - 1}, 0, 0;" for a, b in zip(edges, edges[1:])]
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "in.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6 16 16 255\n" + bytes((x * 16 + y) % 256 for x in range(16) for y in range(16) for _ in range(3)))
        with open(os.path.join(tmp, "scans"), "w") as f:
            f.write("\n".join(script))
        data = subprocess.run(["cjpeg", "-scans", os.path.join(tmp, "scans"), ppm], check=True,
                              capture_output=True).stdout
    last = data.rfind(b"\xff\xda")
    data = data[:-2] + data[last:-2] * extra + data[-2:]
    at = 2
    while at + 4 < len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            data = data[:at + 5] + struct.pack(">HH", height, width) + data[at + 9:]
            break
        at += 2 + length
    return data


def jpeg_header(width, height):
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, height, width, 3) + b"\x01\x22\x00\x02\x11\x01\x03\x11\x01"
    return b"\xff\xd8" + sof + b"\xff\xd9"


def main(folder):
    os.makedirs(folder, exist_ok=True)
    one_mib = zlib.compress(b"x" * (1 << 20), 9)
    files = {
        "png-3000-ztxt-of-1MiB.png": png(2, 2, b"".join(chunk(b"zTXt", b"Bomb\0\0" + one_mib) for _ in range(3000))),
        "png-3000-itxt.png": png(2, 2, b"".join(chunk(b"iTXt", b"Note\0\0\0\0\0" + b"t" * 1000) for _ in range(3000))),
        "png-3000-text-of-10KiB.png": png(2, 2, b"".join(chunk(b"tEXt", b"Note\0" + b"t" * 10240) for _ in range(3000))),
        "png-200000-unknown-chunks.png": png(2, 2, chunk(b"prVt", b"") * 200000),
        "png-idat-inflating-to-1GiB.png": png(2, 2, idat=zlib.compress(b"\0" * (1 << 30), 9)),
        "png-gama-of-3-bytes.png": png(2, 2, chunk(b"gAMA", b"\0\0\xb1")),
        "png-65535x65535.png": png(65535, 65535),
        "png-16384x16384-limit.png": png(16384, 16384),
        "gif-65535x4096-screen-one-pixel-limit.gif": gif(65535, 4096, gif_frame(1, 1)),
        "gif-endless-clear-codes.gif": gif(1, 1, gif_frame(1, 1, b"\x24\x49\x92" * 350000)),
        "gif-87036-empty-frames.gif": gif(1, 1, b"\x21\xf9\x04\0\0\0\0\0\0" * 87036 + gif_frame(1, 1)),
        "gif-65535-frames-of-size-0.gif": gif(1, 1, gif_frame(0, 0) * 65535),
        "gif-16-frames-of-4096x4096.gif": gif(4096, 4096, gif_frame(4096, 4096, b"\x4c\x01" * 20) * 16),
        "bmp-1x268435456-limit.bmp": bmp(1, 1 << 28),
        "bmp-268435456x1-limit.bmp": bmp(1 << 28, 1),
        "bmp-16384x16384-limit.bmp": bmp(16384, 16384),
        "bmp-65536x65536.bmp": bmp(65536, 65536),
        "tga-65535x4096-24bit-limit.tga": tga(65535, 4096),
        "tga-16384x16384-grey-limit.tga": tga(16384, 16384, 8, 3),
        "tga-65535x65535.tga": tga(65535, 65535),
        "tga-65535-entry-colour-map.tga": tga(1, 1, 8, 1, b"\x40" * (65535 * 4), 65535, 32) + b"\0",
        "jpeg-65500x65500.jpg": jpeg_header(65500, 65500),
        "jpeg-101-scans-16384x16384.jpg": progressive_jpeg(101, 16384, 16384),
        "jpeg-100-scans-16384x16384-limit.jpg": progressive_jpeg(100, 16384, 16384),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
