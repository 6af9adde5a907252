#!/usr/bin/python3
# Draws the community column's artwork into public/assets/: the 20 pictures
# of the pairs game (games/memo/1..20.webp), the 10 frames of the storyboard
# game (games/frames/1..10.webp, a little scene whose order can be read from
# the sun, the car and the sky) and the 32 achievement cards (ach/1..32.webp).
# Run by hand when the artwork changes; the pictures are committed.
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'public', 'assets')
S = 4  # drawn this many times larger, then scaled down for smooth edges


def save(img, size, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.resize(size, Image.LANCZOS).save(path, 'WEBP', quality=82, method=6)


def star(cx, cy, r_out, r_in, n=5, turn=-math.pi / 2):
    pts = []
    for i in range(n * 2):
        r = r_out if i % 2 == 0 else r_in
        a = turn + i * math.pi / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def poly(cx, cy, r, n, turn=-math.pi / 2):
    return [(cx + r * math.cos(turn + 2 * math.pi * i / n), cy + r * math.sin(turn + 2 * math.pi * i / n)) for i in range(n)]


# ---- the twenty emblems: one drawing function each, on a 400 x 400 field ----

W = 'white'
D = (30, 30, 38)


def clapper(d):
    d.rectangle((90, 170, 310, 320), fill=W)
    d.polygon([(90, 120), (300, 80), (310, 130), (100, 170)], fill=W)
    for i in range(4):
        x = 120 + i * 50
        d.polygon([(x, 115 - i * 9), (x + 25, 110 - i * 9), (x + 40, 155 - i * 9), (x + 15, 160 - i * 9)], fill=D)


def reel(d):
    d.ellipse((80, 80, 320, 320), fill=W)
    for i in range(5):
        a = -math.pi / 2 + i * 2 * math.pi / 5
        x, y = 200 + 72 * math.cos(a), 200 + 72 * math.sin(a)
        d.ellipse((x - 30, y - 30, x + 30, y + 30), fill=D)
    d.ellipse((185, 185, 215, 215), fill=D)


def camera(d):
    d.rounded_rectangle((70, 140, 260, 290), 24, fill=W)
    d.polygon([(260, 185), (335, 145), (335, 285), (260, 245)], fill=W)
    d.ellipse((95, 80, 155, 140), fill=W)
    d.ellipse((165, 80, 225, 140), fill=W)


def microphone(d):
    d.rounded_rectangle((155, 70, 245, 230), 45, fill=W)
    d.arc((120, 140, 280, 280), 0, 180, fill=W, width=18)
    d.rectangle((191, 275, 209, 320), fill=W)
    d.rectangle((145, 315, 255, 333), fill=W)


def headphones(d):
    d.arc((90, 80, 310, 300), 180, 360, fill=W, width=26)
    d.rounded_rectangle((80, 190, 140, 300), 20, fill=W)
    d.rounded_rectangle((260, 190, 320, 300), 20, fill=W)


def scissors(d):
    d.line((140, 90, 270, 290), fill=W, width=24)
    d.line((260, 90, 130, 290), fill=W, width=24)
    d.ellipse((85, 260, 165, 340), outline=W, width=20)
    d.ellipse((235, 260, 315, 340), outline=W, width=20)


def play(d):
    d.ellipse((70, 70, 330, 330), outline=W, width=22)
    d.polygon([(165, 130), (165, 270), (275, 200)], fill=W)


def wave(d):
    for i, hgt in enumerate((40, 90, 150, 110, 60, 130, 80, 30)):
        x = 78 + i * 33
        d.rounded_rectangle((x, 200 - hgt, x + 18, 200 + hgt), 9, fill=W)


def star5(d):
    d.polygon(star(200, 210, 140, 58), fill=W)


def heart(d):
    d.ellipse((80, 100, 210, 230), fill=W)
    d.ellipse((190, 100, 320, 230), fill=W)
    d.polygon([(88, 190), (312, 190), (200, 320)], fill=W)


def bulb(d):
    d.ellipse((120, 70, 280, 230), fill=W)
    d.rectangle((160, 210, 240, 280), fill=W)
    d.rectangle((165, 290, 235, 305), fill=W)
    d.rectangle((175, 315, 225, 330), fill=W)


def note(d):
    d.ellipse((95, 250, 175, 315), fill=W)
    d.ellipse((215, 220, 295, 285), fill=W)
    d.rectangle((155, 110, 175, 285), fill=W)
    d.rectangle((275, 80, 295, 255), fill=W)
    d.polygon([(155, 110), (295, 80), (295, 120), (155, 150)], fill=W)


def speaker(d):
    d.polygon([(80, 160), (140, 160), (210, 95), (210, 305), (140, 240), (80, 240)], fill=W)
    d.arc((180, 130, 280, 270), -50, 50, fill=W, width=16)
    d.arc((180, 90, 330, 310), -50, 50, fill=W, width=16)


def eye(d):
    d.chord((60, 110, 340, 290), 180, 360, fill=W)
    d.chord((60, 110, 340, 290), 0, 180, fill=W)
    d.ellipse((145, 145, 255, 255), fill=D)
    d.ellipse((180, 160, 205, 185), fill=W)


def clock(d):
    d.ellipse((80, 80, 320, 320), outline=W, width=22)
    d.line((200, 200, 200, 120), fill=W, width=18)
    d.line((200, 200, 260, 230), fill=W, width=18)


def bolt(d):
    d.polygon([(220, 60), (110, 220), (190, 220), (160, 340), (290, 170), (205, 170)], fill=W)


def moon(d, bg):
    d.ellipse((90, 80, 320, 310), fill=W)
    d.ellipse((150, 55, 360, 265), fill=bg)


def sun(d):
    for i in range(12):
        a = i * math.pi / 6
        d.line((200 + 90 * math.cos(a), 200 + 90 * math.sin(a), 200 + 150 * math.cos(a), 200 + 150 * math.sin(a)), fill=W, width=18)
    d.ellipse((130, 130, 270, 270), fill=W)


def drop(d):
    d.ellipse((120, 170, 280, 330), fill=W)
    d.polygon([(200, 60), (126, 220), (274, 220)], fill=W)


def snowflake(d):
    for i in range(6):
        a = i * math.pi / 3
        x, y = 200 + 140 * math.cos(a), 200 + 140 * math.sin(a)
        d.line((200, 200, x, y), fill=W, width=16)
        for k in (0.55, 0.8):
            mx, my = 200 + 140 * k * math.cos(a), 200 + 140 * k * math.sin(a)
            for s in (-1, 1):
                b = a + s * math.pi / 4
                d.line((mx, my, mx + 38 * math.cos(b), my + 38 * math.sin(b)), fill=W, width=12)


EMBLEMS = [clapper, reel, camera, microphone, headphones, scissors, play, wave, star5, heart,
           bulb, note, speaker, eye, clock, bolt, moon, sun, drop, snowflake]
COLOURS = [(224, 122, 95), (61, 133, 198), (129, 178, 154), (242, 170, 76), (155, 93, 229),
           (230, 57, 70), (42, 157, 143), (69, 123, 157), (233, 196, 106), (239, 71, 111),
           (255, 183, 3), (106, 76, 147), (0, 150, 199), (86, 117, 79), (214, 40, 40),
           (247, 127, 0), (52, 58, 120), (244, 162, 97), (38, 70, 83), (72, 149, 239)]


def emblem(i, field, bg):
    fn = EMBLEMS[i]
    if fn is moon:
        fn(field, bg)
    else:
        fn(field)


def memo_pictures():
    for i in range(20):
        bg = COLOURS[i]
        big = Image.new('RGB', (400 * S, 400 * S), bg)
        emblem(i, ScaledDraw(big, S), bg)
        save(big, (160, 160), os.path.join(OUT, 'games', 'memo', f'{i + 1}.webp'))


class ScaledDraw:
    # ImageDraw with every coordinate multiplied, so the emblems are drawn once
    # in a 400 x 400 space and rendered large.
    def __init__(self, img, k):
        self.d = ImageDraw.Draw(img)
        self.k = k

    def _xy(self, xy):
        if isinstance(xy[0], (tuple, list)):
            return [(x * self.k, y * self.k) for x, y in xy]
        return [v * self.k for v in xy]

    def _kw(self, kw):
        if 'width' in kw:
            kw = dict(kw, width=int(kw['width'] * self.k))
        return kw

    def rectangle(self, xy, **kw):
        self.d.rectangle(self._xy(xy), **self._kw(kw))

    def rounded_rectangle(self, xy, r, **kw):
        self.d.rounded_rectangle(self._xy(xy), r * self.k, **self._kw(kw))

    def ellipse(self, xy, **kw):
        self.d.ellipse(self._xy(xy), **self._kw(kw))

    def polygon(self, xy, **kw):
        self.d.polygon(self._xy(xy), **self._kw(kw))

    def line(self, xy, **kw):
        # A line from (x0, y0) to (x1, y1) with round caps.
        pts = self._xy(xy)
        self.d.line(pts, **self._kw(kw))
        r = kw.get('width', 1) * self.k / 2
        for x, y in ((pts[0], pts[1]), (pts[2], pts[3])):
            self.d.ellipse((x - r, y - r, x + r, y + r), fill=kw.get('fill'))

    def arc(self, xy, a0, a1, **kw):
        self.d.arc(self._xy(xy), a0, a1, **self._kw(kw))

    def chord(self, xy, a0, a1, **kw):
        self.d.chord(self._xy(xy), a0, a1, **self._kw(kw))


# ---- the storyboard: ten frames of one morning ----

def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def frame_picture(n):
    # n = 0 .. 9: the sun climbs, the sky brightens, the car drives right.
    w, h = 320 * S, 180 * S
    t = n / 9
    top = mix((24, 28, 70), (96, 170, 235), t)
    low = mix((230, 120, 90), (200, 230, 250), t)
    img = Image.new('RGB', (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        d.line((0, y, w, y), fill=mix(top, low, y / h))
    sx, sy = (60 + 200 * t) * S, (150 - 110 * math.sin(t * math.pi / 2)) * S
    d.ellipse((sx - 18 * S, sy - 18 * S, sx + 18 * S, sy + 18 * S), fill=mix((255, 150, 80), (255, 240, 160), t))
    hill = mix((30, 50, 50), (80, 150, 90), t)
    d.ellipse((-60 * S, 120 * S, 200 * S, 260 * S), fill=hill)
    d.ellipse((140 * S, 130 * S, 420 * S, 270 * S), fill=mix(hill, (40, 90, 60), 0.4))
    d.rectangle((0, 150 * S, w, h), fill=(60, 60, 66))
    for x in range(0, 320, 40):
        d.rectangle(((x + 10) * S, 163 * S, (x + 28) * S, 166 * S), fill=(220, 220, 200))
    cx = (10 + 26 * n) * S
    d.rounded_rectangle((cx, 138 * S, cx + 52 * S, 156 * S), 5 * S, fill=(214, 40, 40))
    d.rounded_rectangle((cx + 10 * S, 128 * S, cx + 38 * S, 142 * S), 5 * S, fill=(214, 40, 40))
    d.rectangle((cx + 15 * S, 131 * S, cx + 33 * S, 139 * S), fill=mix(top, (230, 240, 255), 0.6))
    for wx in (cx + 12 * S, cx + 40 * S):
        d.ellipse((wx - 6 * S, 150 * S, wx + 6 * S, 162 * S), fill=(20, 20, 24))
    if n < 4:  # the street lamp goes out as the day comes
        d.ellipse((283 * S, 88 * S, 297 * S, 102 * S), fill=(255, 230, 140))
    d.rectangle((288 * S, 95 * S, 292 * S, 150 * S), fill=(40, 40, 46))
    save(img, (320, 180), os.path.join(OUT, 'games', 'frames', f'{n + 1}.webp'))


# ---- the achievement cards ----

TIERS = [((176, 110, 60), (120, 70, 40)), ((170, 178, 190), (100, 108, 122)),
         ((235, 190, 70), (170, 120, 30)), ((120, 80, 220), (60, 40, 130))]


def card(n):
    w, h = 240 * S, 320 * S
    a, b = TIERS[n // 8]
    img = Image.new('RGB', (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        d.line((0, y, w, y), fill=mix(a, b, y / h))
    glow = Image.new('L', (w, h), 0)
    ImageDraw.Draw(glow).ellipse((30 * S, 50 * S, 210 * S, 230 * S), fill=110)
    img.paste((255, 255, 255), mask=glow.filter(ImageFilter.GaussianBlur(18 * S)))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((8 * S, 8 * S, 232 * S, 312 * S), 18 * S, outline=(255, 255, 255), width=3 * S)
    bg = COLOURS[n % 20]
    d.ellipse((50 * S, 70 * S, 190 * S, 210 * S), fill=bg, outline=(255, 255, 255), width=4 * S)
    # The emblem in the medal: drawn in its 400 space, fitted into the circle.
    layer = Image.new('RGB', (400 * S, 400 * S), bg)
    emblem(n % 20, ScaledDraw(layer, S), bg)
    medal = layer.resize((100 * S, 100 * S), Image.LANCZOS)
    mask = Image.new('L', medal.size, 0)
    ImageDraw.Draw(mask).ellipse((0, 0, medal.size[0], medal.size[1]), fill=255)
    img.paste(medal, (70 * S, 90 * S), mask)
    d = ImageDraw.Draw(img)
    # Stars below the medal tell the tier.
    stars = n // 8 + 1
    for i in range(stars):
        x = (120 + (i - (stars - 1) / 2) * 34) * S
        d.polygon(star(x, 262 * S, 14 * S, 6 * S), fill=(255, 255, 255))
    save(img, (180, 240), os.path.join(OUT, 'ach', f'{n + 1}.webp'))


def main():
    memo_pictures()
    for n in range(10):
        frame_picture(n)
    for n in range(32):
        card(n)
    print('drew 20 + 10 pictures and 32 cards into', os.path.normpath(OUT), file=sys.stderr)


if __name__ == '__main__':
    main()
