#!/usr/bin/python3
"""Makes the batch benchmark's pictures: photograph-like (smooth gradients,
soft and hard edges, sensor noise), the same for the same seed.

    make_corpus.py FOLDER [SEED]

FOLDER/j1: 10 JPEG 4000 x 3000 (quality 92), also the sources of J2
FOLDER/j3: 20 PNG 2000 x 1500
FOLDER/j4: 10 BMP, 10 GIF and 10 TGA 1600 x 1200
FOLDER/j8: 19 JPEG of mixed sizes, 2560 x 1600 to 5120 x 2880
FOLDER/j9: 12 smooth PNG (renders, gradients, screenshots; a third with
           transparency), 1080 x 1920 to 5120 x 2880
(the names of j8 and j9 end in their size, "-WxH", for peers that resize
to a box)

    make_corpus.py FOLDER SEED j8 j9     (only the folders named)
"""
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter


def photo(width, height, rng):
    # Sky-like gradients, different in each channel.
    channels = []
    for _ in range(3):
        g = Image.linear_gradient("L").rotate(rng.uniform(0, 360), resample=Image.BILINEAR, expand=False)
        g = g.resize((width, height), Image.BILINEAR)
        lo, hi = rng.randint(0, 90), rng.randint(150, 255)
        channels.append(g.point(lambda v, lo=lo, hi=hi: lo + v * (hi - lo) // 255))
    img = Image.merge("RGB", channels)
    # Objects: blurred blobs (out of focus) and sharp shapes (in focus).
    for blur in (max(width, height) / 60, 0):
        layer = img.copy()
        draw = ImageDraw.Draw(layer)
        for _ in range(40):
            x, y = rng.randrange(width), rng.randrange(height)
            r = rng.randint(width // 60, width // 8)
            colour = tuple(rng.randrange(256) for _ in range(3))
            if rng.random() < 0.5:
                draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
            else:
                draw.polygon([(x + rng.randint(-r, r), y + rng.randint(-r, r)) for _ in range(5)], fill=colour)
        if blur:
            layer = layer.filter(ImageFilter.GaussianBlur(blur))
        img = layer
    # Fine texture and noise, seeded.
    noise = Image.frombytes("L", (width, height), rng.randbytes(width * height)).point(lambda v: v // 12)
    texture = ImageChops.add(img, Image.merge("RGB", (noise, noise, noise)))
    return ImageChops.subtract(texture, Image.new("RGB", (width, height), (10, 10, 10)))


def smooth(width, height, rng, alpha):
    """A render or screenshot: gradients and flat shapes, no noise."""
    img = Image.linear_gradient("L").rotate(rng.uniform(0, 360)).resize((width, height), Image.BILINEAR)
    base = Image.merge("RGB", [img.point(lambda v, k=k: (v * k) // 4 + 40) for k in (1, 2, 3)])
    draw = ImageDraw.Draw(base)
    for _ in range(30):
        x, y = rng.randrange(width), rng.randrange(height)
        w, h = rng.randint(width // 40, width // 4), rng.randint(height // 40, height // 6)
        colour = tuple(rng.randrange(256) for _ in range(3))
        if rng.random() < 0.6:
            draw.rectangle((x, y, x + w, y + h), fill=colour)  # windows, buttons, panels
            for line in range(y + 8, y + h - 8, 18):  # lines of "text"
                draw.rectangle((x + 8, line, x + 8 + rng.randint(w // 4, max(w // 4 + 1, w - 16)), line + 6),
                               fill=(20, 20, 20))
        else:
            draw.ellipse((x, y, x + w, y + w), fill=colour)
    if not alpha:
        return base
    mask = Image.new("L", (width, height), 0)
    ImageDraw.Draw(mask).ellipse((width // 10, height // 10, width * 9 // 10, height * 9 // 10), fill=255)
    base.putalpha(mask.filter(ImageFilter.GaussianBlur(width / 50)))
    return base


def make_j8(folder, rng):
    os.makedirs(os.path.join(folder, "j8"), exist_ok=True)
    sizes = [(2560, 1600), (3000, 2000), (3840, 2160), (4000, 3000), (4608, 3456), (5120, 2880)]
    for i in range(19):
        w, h = sizes[rng.randrange(len(sizes))]
        photo(w, h, rng).save(os.path.join(folder, "j8", f"mixed{i:02}-{w}x{h}.jpg"), quality=90)


def make_j9(folder, rng):
    os.makedirs(os.path.join(folder, "j9"), exist_ok=True)
    sizes = [(1080, 1920), (1920, 1080), (2560, 1440), (3840, 2160), (5120, 2880)]
    for i in range(12):
        w, h = sizes[i % len(sizes)]
        smooth(w, h, rng, alpha=i % 3 == 2).save(os.path.join(folder, "j9", f"smooth{i:02}-{w}x{h}.png"))


def main():
    folder = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    only = set(sys.argv[3:])
    # The later jobs draw from seeds of their own, so the first four keep
    # their pictures.
    if "j8" in only or not only:
        make_j8(folder, random.Random(seed * 1000 + 8))
    if "j9" in only or not only:
        make_j9(folder, random.Random(seed * 1000 + 9))
    if only:
        return
    rng = random.Random(seed)
    for sub in ("j1", "j3", "j4"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for i in range(10):
        photo(4000, 3000, rng).save(os.path.join(folder, "j1", f"photo{i:02}.jpg"), quality=92)
    for i in range(20):
        photo(2000, 1500, rng).save(os.path.join(folder, "j3", f"picture{i:02}.png"))
    for i in range(10):
        p = photo(1600, 1200, rng)
        p.save(os.path.join(folder, "j4", f"b{i:02}.bmp"))
        p.quantize(256).save(os.path.join(folder, "j4", f"g{i:02}.gif"))
        p.save(os.path.join(folder, "j4", f"t{i:02}.tga"))


if __name__ == "__main__":
    main()
