#!/usr/bin/python3
"""Makes the batch benchmark's pictures: photograph-like (smooth gradients,
soft and hard edges, sensor noise), the same for the same seed.

    make_corpus.py FOLDER [SEED]

FOLDER/j1: 10 JPEG 4000 x 3000 (quality 92), also the sources of J2
FOLDER/j3: 20 PNG 2000 x 1500
FOLDER/j4: 10 BMP, 10 GIF and 10 TGA 1600 x 1200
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


def main():
    folder = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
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
