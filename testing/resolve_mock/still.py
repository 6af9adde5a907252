#!/usr/bin/env python3
"""Stills of the mock Resolve, as real PNG files.

    still.py make <out.png> <w> <h> <r> <g> <b>
        a test scene (grey steps, a white card, skin and colour patches)
        seen through a colour cast: every channel times its factor
    still.py export <frame.png> <out.png> <skew> ["<slope>" "<offset>" <sat>]...
        the frame through the nodes' CDLs in order, as Resolve grades it; a
        skew adds that much to the red channel (a grade Resolve applies
        differently)
"""
import sys

import numpy as np
from PIL import Image

LUMA = np.array([0.2126, 0.7152, 0.0722], dtype=np.float32)


def scene(w, h, cast):
    img = np.zeros((h, w, 3), np.float32)
    img[:] = (0.42, 0.40, 0.36)  # a warm grey wall
    # Grey steps across the bottom third.
    steps = 8
    for i in range(steps):
        v = 0.08 + 0.8 * i / (steps - 1)
        img[2 * h // 3:, i * w // steps:(i + 1) * w // steps] = v
    img[h // 8:h // 3, w // 10:w // 3] = 0.92  # white card
    img[h // 8:h // 2, w // 2:2 * w // 3] = (0.80, 0.58, 0.47)  # skin
    img[h // 8:h // 3, 3 * w // 4:9 * w // 10] = (0.15, 0.35, 0.70)  # blue
    img[h // 3:h // 2, 3 * w // 4:9 * w // 10] = (0.20, 0.60, 0.25)  # green
    yy, xx = np.mgrid[0:h, 0:w]
    img *= (0.96 + 0.04 * np.sin(xx / 37.0) * np.cos(yy / 29.0))[..., None]  # texture
    return np.clip(img * np.array(cast, np.float32), 0, 1)


def save(arr, path):
    Image.fromarray(np.clip(arr * 255.0 + 0.5, 0, 255).astype(np.uint8)).save(path, compress_level=1)


def export(frame, out, skew, cdls):
    arr = np.asarray(Image.open(frame).convert("RGB"), dtype=np.float32) / 255.0
    for slope, offset, sat in cdls:
        arr = np.clip(arr * np.array(slope, np.float32) + np.array(offset, np.float32), 0, 1)
        if sat != 1.0:
            y = (arr @ LUMA)[..., None]
            arr = np.clip(y + sat * (arr - y), 0, 1)
    if skew:
        arr[..., 0] = np.clip(arr[..., 0] + skew, 0, 1)
    save(arr, out)


def main(argv):
    if argv[0] == "make":
        out, w, h = argv[1], int(argv[2]), int(argv[3])
        save(scene(w, h, [float(v) for v in argv[4:7]]), out)
    elif argv[0] == "export":
        frame, out, skew = argv[1], argv[2], float(argv[3])
        rest = argv[4:]
        cdls = [([float(v) for v in rest[i].split()], [float(v) for v in rest[i + 1].split()],
                 float(rest[i + 2])) for i in range(0, len(rest) - 2, 3)]
        export(frame, out, skew, cdls)
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
