#!/usr/bin/python3
"""The Pillow peer: resizes every picture of a folder as one job does.

    pillow_resize.py JOB SOURCE RESULT PROCESSES
"""
import os
import sys
from concurrent.futures import ProcessPoolExecutor

from PIL import Image


def resize(job, path, result):
    name = os.path.basename(path)
    base, ext = os.path.splitext(name)
    with Image.open(path) as im:
        im = im.convert("RGB")
        if job == "j2":
            scale = 1024 / max(im.size)
            size = (round(im.width * scale), round(im.height * scale))
        else:
            size = (im.width // 2, im.height // 2)
        out = im.resize(size, Image.LANCZOS)
    if job in ("j1", "j8"):
        out.save(os.path.join(result, name), quality=84)
    elif job == "j5":
        out.save(os.path.join(result, base + ".webp"), quality=80)
    elif job == "j2":
        out.save(os.path.join(result, base + ".png"))
    else:
        out.save(os.path.join(result, name))


def main():
    job, source, result, processes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    os.makedirs(result, exist_ok=True)
    paths = [os.path.join(source, n) for n in sorted(os.listdir(source))]
    if processes == 1:
        for p in paths:
            resize(job, p, result)
    else:
        with ProcessPoolExecutor(processes) as pool:
            list(pool.map(resize, [job] * len(paths), paths, [result] * len(paths)))


if __name__ == "__main__":
    main()
