"""Pictures for the cut-out suites (python3 with Pillow).

make OUT W H X0 Y0 X1 Y1   a plain background with a little noise and a
                           filled rectangle of another colour
phone OUT W H X0 Y0 X1 Y1  that picture as a phone stores it: a JPEG turned a
                           quarter with EXIF orientation 6 to show it upright
busy OUT W H               noise of every colour, nothing like a plain background
speckled OUT W H           a plain background strewn with small blobs of other
                           colours (gravel, leaves): no subject to cut out
pixel PNG X Y              prints "r g b a" of one pixel
count PNG X0 Y0 X1 Y1      prints "w h opaque opaque_inside": pixels whose
                           alpha (or grey value) is above 127
"""
import random
import sys

from PIL import Image, ImageDraw


def make(out, w, h, x0, y0, x1, y1):
    rnd = random.Random(7)
    img = Image.new("RGB", (w, h), (46, 160, 72))
    px = img.load()
    for y in range(0, h, 3):
        for x in range(0, w, 3):
            n = rnd.randint(-6, 6)
            px[x, y] = (46 + n, 160 + n, 72 + n)
    ImageDraw.Draw(img).rectangle([x0, y0, x1 - 1, y1 - 1], fill=(200, 40, 150))
    img.save(out)


def phone(out, w, h, x0, y0, x1, y1):
    make(out + ".png", w, h, x0, y0, x1, y1)
    img = Image.open(out + ".png")
    exif = Image.Exif()
    exif[0x0112] = 6
    img.transpose(Image.ROTATE_90).save(out, "JPEG", quality=95, exif=exif.tobytes())


def busy(out, w, h):
    rnd = random.Random(11)
    img = Image.new("RGB", (w, h))
    img.putdata([(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(w * h)])
    img.save(out)


def speckled(out, w, h):
    rnd = random.Random(5)
    img = Image.new("RGB", (w, h), (120, 130, 110))
    draw = ImageDraw.Draw(img)
    for _ in range(w * h // 120):
        x, y, r = rnd.randrange(w), rnd.randrange(h), rnd.randint(2, 3)
        draw.ellipse([x - r, y - r, x + r, y + r],
                     fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    img.save(out)


def count(png, x0, y0, x1, y1):
    img = Image.open(png)
    band = img.getchannel("A") if "A" in img.getbands() else img.convert("L")
    w, h = band.size
    data = band.load()
    total = inside = 0
    for y in range(h):
        for x in range(w):
            if data[x, y] > 127:
                total += 1
                if x0 <= x < x1 and y0 <= y < y1:
                    inside += 1
    print(w, h, total, inside)


def pixel(png, x, y):
    print(*Image.open(png).convert("RGBA").getpixel((x, y)))


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd in ("make", "phone", "busy", "speckled", "pixel"):
        globals()[cmd](args[0], *map(int, args[1:]))
    else:
        count(args[0], *map(int, args[1:]))
