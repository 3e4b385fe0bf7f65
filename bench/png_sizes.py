#!/usr/bin/env python3
"""Compares the image data of PNG files with zlib's at level 7 for the same
filtered rows: bench/png_sizes.py FOLDER... (e.g. the results of the batch
benchmark's J2 and J3). Prints each folder's totals and the files whose
stream is larger than zlib's; exits 1 when there is one."""
import glob
import os
import struct
import sys
import zlib


def idat(path):
    data = open(path, "rb").read()
    pos, out = 8, []
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        if data[pos + 4:pos + 8] == b"IDAT":
            out.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return b"".join(out)


larger = 0
for folder in sys.argv[1:]:
    ours = theirs = count = 0
    for path in sorted(glob.glob(os.path.join(folder, "**", "*.png"), recursive=True)):
        stream = idat(path)
        reference = zlib.compress(zlib.decompress(stream), 7)
        ours += len(stream)
        theirs += len(reference)
        count += 1
        if len(stream) > len(reference):
            larger += 1
            print(f"larger: {path}: {len(stream)} > {len(reference)}")
    if count:
        print(f"{folder}: {count} files, image data {ours} bytes, zlib level 7 {theirs} bytes ({ours / theirs:.4f})")
sys.exit(1 if larger else 0)
