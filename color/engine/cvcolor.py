#!/usr/bin/env python3
"""The colour engine: analysis of a still, the check of an applied grade and
the grade as a 3D LUT. No learned model; numpy and Pillow only.

    cvcolor.py analyze <still> --out <result.json> [--pick-neutral x,y]
               [--pick-skin x,y] [--drop-neutral id]...
    cvcolor.py check --before <still> --after <still> --params <params.json>
    cvcolor.py lut --params <params.json> --out <file.cube>

Output lines: "P <fraction>" (progress), "OK [text]" (success) and
"ERR <code> <text>" (failure; codes read, small, hdr, pick_not_neutral,
params, write). The check prints "OK <difference>".
"""
import base64
import json
import os
import sys
import threading

# The one regular-file open of the engines (core/py/regular_file.py): joined
# in front of the carried copy, imported from the source tree.
if "regular_file" not in sys.modules:
    sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "py"))
from regular_file import NotRegularFile, open_regular  # noqa: E402

try:
    from PIL import Image, ImageOps
except ImportError as exc:  # the program answers "no_engine" for this
    print("ERR no_engine " + str(exc), flush=True)
    sys.exit(1)

Image.MAX_IMAGE_PIXELS = 200_000_000


class Fail(Exception):
    def __init__(self, code, text=""):
        super().__init__(code)
        self.code = code
        self.text = text


def open_input(path, what, encoding=None):
    """`path` opened for reading only when it is a regular file; else
    Fail(what)."""
    try:
        return open_regular(path, encoding)
    except NotRegularFile:
        raise Fail(what, "not a regular file")
    except OSError as exc:
        raise Fail(what, str(exc))


def open_picture(path):
    """The picture decoded; only a regular file is opened."""
    with open_input(path, "read") as f:
        try:
            img = Image.open(f)
            img.load()
            # A phone stores its picture as the sensor saw it and the turn in
            # EXIF; the user means the picture as shown.
            return ImageOps.exif_transpose(img)
        except Exception as exc:
            raise Fail("read", str(exc))


class EarlyReads:
    """The stills named on the command line, decoded on a thread while numpy
    is imported: Pillow's decoder runs without the interpreter lock, so most
    of the decode costs no time the user waits for."""

    def __init__(self):
        self.done = {}
        self.thread = None

    def start(self, paths):
        if not paths:
            return

        def run():
            for p in paths:
                try:
                    self.done[p] = (open_picture(p), None)
                except Fail as f:
                    self.done[p] = (None, f)

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def take(self, path):
        if self.thread is not None:
            self.thread.join()
        if path not in self.done:
            return open_picture(path)
        img, err = self.done.pop(path)
        if err is not None:
            raise err
        return img


early = EarlyReads()


def stills_named(argv):
    """The stills a command line reads, as parse_args would find them."""
    if not argv:
        return []
    try:
        args = parse_args(argv)
    except Fail:
        return []
    if args["cmd"] == "analyze" and args["path"] and "out" in args:
        return [args["path"]]
    if args["cmd"] == "check" and all(k in args for k in ("before", "after", "params")):
        return [args["before"], args["after"]]
    return []


def parse_point(text):
    try:
        x, y = (float(v) for v in text.split(","))
    except ValueError:
        return None
    if 0.0 <= x <= 1.0 and 0.0 <= y <= 1.0:
        return x, y
    return None


def parse_args(argv):
    if not argv:
        raise Fail("args", "no sub-command")
    cmd, rest = argv[0], argv[1:]
    out = {"cmd": cmd, "path": None, "drop": [], "pick_neutral": None, "pick_skin": None}
    i = 0
    while i < len(rest):
        a = rest[i]
        if a.startswith("--") and i + 1 < len(rest):
            v = rest[i + 1]
            i += 2
            if a == "--pick-neutral":
                out["pick_neutral"] = parse_point(v)
            elif a == "--pick-skin":
                out["pick_skin"] = parse_point(v)
            elif a == "--drop-neutral":
                if v.isdigit():
                    out["drop"].append(int(v))
            else:
                out[a[2:]] = v
        else:
            out["path"] = a
            i += 1
    return out


if __name__ == "__main__":
    early.start(stills_named(sys.argv[1:]))

try:
    import numpy as np
except ImportError as exc:  # the program answers "no_engine" for this
    print("ERR no_engine " + str(exc), flush=True)
    sys.exit(1)

LUMA = np.array([0.2126, 0.7152, 0.0722], dtype=np.float32)
MIN_SIDE = 240
WORK_WIDTH = 480  # candidates, masks and the scope are found on this size
MASK_WIDTH = 160
GRID = (12, 8)  # cells across and down for neutral candidates
SCOPE = 128
HIST_BINS = 64
SKIN_HUE = (8.0, 38.0)  # degrees, the usual band of skin tones


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def progress(p):
    say("P %.2f" % p)


# ---- pictures ---------------------------------------------------------------


class Still:
    """A picture read once: 8-bit pictures stay as Pillow's RGB image (no
    full-size float copy); 16-bit grey ones as float32 RGB in 0..1."""

    def __init__(self, img=None, arr=None):
        self.img = img
        self.arr = arr
        if img is not None:
            self.w, self.h = img.size
        else:
            self.h, self.w = arr.shape[:2]


def load_still(path):
    img = early.take(path)
    if img.mode == "F" or img.info.get("hdr"):
        raise Fail("hdr", "mode " + img.mode)
    if img.mode in ("I", "I;16", "I;16B", "I;16L"):
        # Pillow opens a 16-bit grey PNG as 32-bit "I": still 16-bit, not HDR.
        arr = np.asarray(img, dtype=np.float32)
        if img.mode == "I" and (arr.size == 0 or arr.min() < 0 or arr.max() > 65535):
            raise Fail("hdr", "mode " + img.mode)
        arr /= 65535.0
        return Still(arr=np.repeat(arr[:, :, None], 3, axis=2))
    if img.mode != "RGB":
        img = img.convert("RGB")
    return Still(img=img)


def to_float(img):
    return np.asarray(img, dtype=np.float32) * (1.0 / 255.0)


def shrink(arr, width):
    h, w = arr.shape[:2]
    if w <= width:
        return arr
    height = max(1, round(h * width / w))
    img = Image.fromarray(np.clip(arr * 255.0 + 0.5, 0, 255).astype(np.uint8))
    img = img.resize((width, height), Image.BOX)
    return to_float(img)


def shrink_still(still, width):
    """The picture at the working width as float32 RGB; an 8-bit picture is
    resized as it was read (the same pixels as shrinking its float copy)."""
    if still.img is None:
        return shrink(still.arr, width)
    w, h = still.img.size
    if w <= width:
        return to_float(still.img)
    height = max(1, round(h * width / w))
    return to_float(still.img.resize((width, height), Image.BOX))


def luma(arr):
    return arr @ LUMA


def channel_max(arr):
    # Elementwise over the three planes: a reduction along a last axis of 3
    # costs several times more.
    return np.maximum(np.maximum(arr[..., 0], arr[..., 1]), arr[..., 2])


def channel_min(arr):
    return np.minimum(np.minimum(arr[..., 0], arr[..., 1]), arr[..., 2])


# ---- the grade ----------------------------------------------------------------


def triple(v, default):
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return [float(v)] * 3
    if isinstance(v, list):
        nums = [float(x) for x in v if isinstance(x, (int, float)) and not isinstance(x, bool)]
        if len(nums) == 3:
            return nums
    return list(default)


def read_cdl(params):
    """slope, offset, power (3 each) and saturation from the params' cdl."""
    cdl = params.get("cdl") if isinstance(params, dict) else None
    if not isinstance(cdl, dict):
        raise Fail("params", "no cdl")
    slope = triple(cdl.get("slope"), (1, 1, 1))
    offset = triple(cdl.get("offset"), (0, 0, 0))
    power = triple(cdl.get("power"), (1, 1, 1))
    sat = cdl.get("sat", 1.0)
    if not isinstance(sat, (int, float)) or isinstance(sat, bool):
        sat = 1.0
    return (np.array(slope, np.float32), np.array(offset, np.float32),
            np.array(power, np.float32), float(sat))


def apply_cdl(arr, cdl):
    """ASC CDL: (in * slope + offset) ^ power, clamped, then saturation
    around Rec.709 luma, clamped."""
    slope, offset, power, sat = cdl
    out = np.clip(arr * slope + offset, 0.0, 1.0)
    if np.any(power != 1.0):
        out = out ** power
    if sat != 1.0:
        y = luma(out)[..., None]
        out = np.clip(y + sat * (out - y), 0.0, 1.0)
    return out


def read_params(path):
    with open_input(path, "params", encoding="utf-8") as f:
        try:
            return json.load(f)
        except Exception as exc:
            raise Fail("params", str(exc))


# ---- analysis -------------------------------------------------------------------


def patch_mean(arr, point, radius=4):
    h, w = arr.shape[:2]
    cx = min(w - 1, int(point[0] * w))
    cy = min(h - 1, int(point[1] * h))
    block = arr[max(0, cy - radius):cy + radius + 1, max(0, cx - radius):cx + radius + 1]
    return block.reshape(-1, 3).mean(axis=0)


def saturation_of(arr):
    mx = channel_max(arr)
    mn = channel_min(arr)
    return np.where(mx > 1e-4, (mx - mn) / np.maximum(mx, 1e-4), 0.0)


def gains_for(neutral):
    """Channel slopes that make `neutral` grey at its own luma."""
    n = np.maximum(np.asarray(neutral, np.float64), 1e-4)
    y = float(n @ LUMA.astype(np.float64))
    g = np.clip(y / n, 0.5, 2.0)
    return [round(float(v), 4) for v in g]


def neutral_candidates(work, dropped):
    """Cells of the picture that look like grey or white surfaces."""
    y = luma(work)
    sat = saturation_of(work)
    lo, hi = np.percentile(y, [2.0, 98.0])
    white = (y >= max(hi - 0.04, 0.55)) & (y < 0.985) & (sat < 0.28)
    gray = (y > max(lo, 0.12)) & (y < 0.8) & (sat < 0.22) & ~white
    h, w = y.shape
    gx, gy = GRID
    cands = []
    for j in range(gy):
        for i in range(gx):
            ys = slice(j * h // gy, (j + 1) * h // gy)
            xs = slice(i * w // gx, (i + 1) * w // gx)
            for src, mask in (("white", white), ("gray", gray)):
                m = mask[ys, xs]
                frac = float(m.mean()) if m.size else 0.0
                if frac < 0.45:
                    continue
                rgb = work[ys, xs][m].mean(axis=0)
                cid = (j * gx + i) * 2 + (0 if src == "white" else 1)
                cands.append({
                    "id": cid, "src": src, "frac": round(frac, 3),
                    "x": round((i + 0.5) / gx, 4), "y": round((j + 0.5) / gy, 4),
                    "rgb": [round(float(v), 4) for v in rgb],
                })
    kept = [c for c in cands if c["id"] not in dropped]
    return cands, kept, gray, white


def mask_b64(mask):
    h, w = mask.shape
    mw = min(MASK_WIDTH, w)
    mh = max(1, round(h * mw / w))
    img = Image.fromarray((mask * 255).astype(np.uint8)).resize((mw, mh), Image.NEAREST)
    return mw, mh, base64.b64encode(img.tobytes()).decode("ascii")


def vectorscope(work):
    """CbCr density on a SCOPE x SCOPE grid, log scaled to 0..255 (row 0 is Cr high)."""
    r, g, b = work[..., 0], work[..., 1], work[..., 2]
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    cb = (b - y) / 1.8556
    cr = (r - y) / 1.5748
    xi = np.clip(((cb + 0.5) * SCOPE).astype(np.int32), 0, SCOPE - 1)
    yi = np.clip(((0.5 - cr) * SCOPE).astype(np.int32), 0, SCOPE - 1)
    counts = np.bincount((yi * SCOPE + xi).ravel(), minlength=SCOPE * SCOPE).astype(np.float64)
    peak = counts.max()
    scaled = np.log1p(counts) / np.log1p(peak) if peak > 0 else counts
    data = (scaled * 255).astype(np.uint8)
    return base64.b64encode(data.tobytes()).decode("ascii")


def luma_hist(still):
    """Luma histogram of the full picture. An 8-bit picture is read in bands
    of rows with its planes weighted one by one: the same float32 steps as
    luma() of its float copy (so the same bins), without the copy."""
    counts = np.zeros(HIST_BINS, np.int64)
    scale = np.float32(HIST_BINS - 1e-3)
    if still.img is None:
        y8 = np.clip(luma(still.arr) * scale, 0, HIST_BINS - 1).astype(np.int32)
        counts += np.bincount(y8.ravel(), minlength=HIST_BINS)
    else:
        u8 = np.asarray(still.img)
        unit = np.float32(1.0 / 255.0)
        step = 128
        for i in range(0, u8.shape[0], step):
            band = u8[i:i + step]
            y = np.multiply(band[..., 0], unit, dtype=np.float32)
            y *= LUMA[0]
            part = np.multiply(band[..., 1], unit, dtype=np.float32)
            part *= LUMA[1]
            y += part
            np.multiply(band[..., 2], unit, out=part, dtype=np.float32)
            part *= LUMA[2]
            y += part
            y *= scale
            np.clip(y, 0, HIST_BINS - 1, out=y)
            counts += np.bincount(y.astype(np.int32).ravel(), minlength=HIST_BINS)
    counts = counts.astype(np.float64)
    peak = counts.max() or 1.0
    return [round(float(c / peak), 4) for c in counts]


def hue_deg(rgb):
    r, g, b = (float(v) for v in rgb)
    mx, mn = max(r, g, b), min(r, g, b)
    if mx - mn < 1e-6:
        return 0.0
    if mx == r:
        h = ((g - b) / (mx - mn)) % 6
    elif mx == g:
        h = (b - r) / (mx - mn) + 2
    else:
        h = (r - g) / (mx - mn) + 4
    return h * 60.0


def skin_of(work, pick):
    """Skin tones by the YCbCr box rule, or the picked spot."""
    if pick is not None:
        rgb = patch_mean(work, pick)
        share = None
    else:
        v = np.clip(work * 255.0, 0, 255)
        r, g, b = v[..., 0], v[..., 1], v[..., 2]
        y = 0.299 * r + 0.587 * g + 0.114 * b
        cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
        cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
        box = (y > 40) & (cb >= 77) & (cb <= 127) & (cr >= 133) & (cr <= 173)
        share = float(box.mean())
        if share < 0.01:
            return None
        rgb = work[box].mean(axis=0)
    hue = hue_deg(rgb)
    band = "ok" if SKIN_HUE[0] <= hue <= SKIN_HUE[1] else ("red" if hue < SKIN_HUE[0] or hue > 300 else "yellow")
    out = {"rgb": [round(float(v), 4) for v in rgb], "band": band, "hue": round(hue, 1)}
    if share is not None:
        out["share"] = round(share, 4)
    return out


def severity(amount, steps):
    for limit, sev in steps:
        if amount < limit:
            return sev
    return "strong"


def analyze(args):
    path = args["path"]
    progress(0.05)
    full = load_still(path)
    h, w = full.h, full.w
    if min(h, w) < MIN_SIDE:
        raise Fail("small", "%dx%d" % (w, h))
    progress(0.2)
    work = shrink_still(full, WORK_WIDTH)
    dropped = set(args["drop"])
    cands, kept, gray, white = neutral_candidates(work, dropped)
    progress(0.45)

    findings = []
    pick = args["pick_neutral"]
    if pick is not None:
        spot = patch_mean(work, pick)
        ys = float(spot @ LUMA)
        if float(saturation_of(spot[None, :])[0]) > 0.35 or ys > 0.985 or ys < 0.03:
            raise Fail("pick_not_neutral", "spot %s" % [round(float(v), 3) for v in spot])
        neutral, wb_from = spot, "pick"
    elif kept:
        whites = [c for c in kept if c["src"] == "white"]
        use = whites if len(whites) >= 2 else kept
        weights = np.array([c["frac"] for c in use])
        neutral = (np.array([c["rgb"] for c in use]) * weights[:, None]).sum(axis=0) / weights.sum()
        wb_from = "white" if use is whites else "gray"
    else:
        neutral = work.reshape(-1, 3).mean(axis=0)  # grey world
        wb_from = "world"
    gains = gains_for(neutral)
    cast = float(np.abs(np.array(gains) - 1.0).max())
    findings.append({"id": "wb", "sev": severity(cast, [(0.02, "ok"), (0.05, "slight"), (0.12, "notice")]),
                     "vals": {"from": wb_from, "gains": gains}})
    # One question at a time: the surface the balance leans on most.
    if wb_from in ("white", "gray") and cast >= 0.02:
        c = max(kept, key=lambda c: c["frac"])
        findings.append({"id": "wb_question", "sev": "info",
                         "vals": {"id": c["id"], "src": c["src"], "x": c["x"], "y": c["y"]}})
    progress(0.6)

    # Black and white points from luma percentiles, after the balance.
    balanced = np.clip(work * np.array(gains, np.float32), 0, 1)
    yb = luma(balanced)
    black, whitept = (float(v) for v in np.percentile(yb, [0.5, 99.5]))
    k, o = 1.0, 0.0
    tb = 0.01 if black > 0.03 else black
    tw = 0.97 if whitept < 0.9 else whitept
    if (tb, tw) != (black, whitept) and whitept - black > 0.1:
        k = min(1.6, max(0.8, (tw - tb) / (whitept - black)))
        o = tb - black * k
    findings.append({"id": "tone", "sev": severity(max(abs(k - 1), abs(o) * 4), [(0.02, "ok"), (0.08, "slight"), (0.2, "notice")]),
                     "vals": {"black": round(black, 4), "white": round(whitept, 4)}})

    # Saturation from the mean chroma.
    chroma = float((channel_max(balanced) - channel_min(balanced)).mean())
    sat = 1.0
    if chroma < 0.06:
        sat = 1.15
    elif chroma > 0.35:
        sat = 0.9
    findings.append({"id": "sat", "sev": "ok" if sat == 1.0 else "slight",
                     "vals": {"chroma": round(chroma, 4), "sat": sat}})
    progress(0.75)

    skin = skin_of(balanced, args["pick_skin"])
    if skin is not None:
        findings.append({"id": "skin", "sev": "ok" if skin["band"] == "ok" else "notice", "vals": skin})

    slope = [round(g * k, 4) for g in gains]
    off = round(o, 4)
    fix = {"gains": gains, "k": round(k, 4), "o": off, "sat": sat,
           "cdl": {"slope": slope, "offset": [off] * 3, "power": [1.0, 1.0, 1.0], "sat": sat}}
    mw, mh, gray_b64 = mask_b64(gray)
    _, _, white_b64 = mask_b64(white)
    result = {
        "src": {"w": int(w), "h": int(h)},
        "fix": fix,
        "findings": findings,
        "neutrals": cands,
        "skin": skin,
        "tone": {"black": round(black, 4), "white": round(whitept, 4)},
        "plots": {
            "masks": {"w": mw, "h": mh, "gray": gray_b64, "white": white_b64},
            "hist": {"y": luma_hist(full)},
            "scope": {"size": SCOPE, "data": vectorscope(work)},
        },
    }
    progress(0.95)
    try:
        with open(args["out"], "w", encoding="utf-8") as f:
            json.dump(result, f, separators=(",", ":"))
    except OSError as exc:
        raise Fail("write", str(exc))
    say("OK")


def check(args):
    params = read_params(args["params"])
    cdl = read_cdl(params)
    progress(0.1)
    before = shrink_still(load_still(args["before"]), WORK_WIDTH)
    after = load_still(args["after"])
    progress(0.5)
    after = shrink_still(after, before.shape[1])
    if after.shape != before.shape:
        img = Image.fromarray(np.clip(after * 255 + 0.5, 0, 255).astype(np.uint8))
        img = img.resize((before.shape[1], before.shape[0]), Image.BOX)
        after = np.asarray(img, dtype=np.float32) / 255.0
    expected = apply_cdl(before, cdl)
    diff = float(np.abs(expected - after).mean())
    say("OK %.6f" % diff)


def lut(args):
    params = read_params(args["params"])
    cdl = read_cdl(params)
    n = 33
    axis = np.linspace(0.0, 1.0, n, dtype=np.float32)
    # .cube order: red changes fastest, then green, then blue.
    b, g, r = np.meshgrid(axis, axis, axis, indexing="ij")
    grid = np.stack([r.ravel(), g.ravel(), b.ravel()], axis=-1)
    out = apply_cdl(grid, cdl)
    progress(0.6)
    lines = ['TITLE "Corvanta Studio"', "LUT_3D_SIZE %d" % n,
             "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0"]
    lines += ["%.6f %.6f %.6f" % tuple(row) for row in out.tolist()]
    try:
        with open(args["out"], "w", encoding="ascii", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
    except OSError as exc:
        raise Fail("write", str(exc))
    say("OK")


def main(argv):
    try:
        args = parse_args(argv)
        if args["cmd"] == "analyze":
            if not args["path"] or "out" not in args:
                raise Fail("args", "analyze <still> --out <file>")
            analyze(args)
        elif args["cmd"] == "check":
            for k in ("before", "after", "params"):
                if k not in args:
                    raise Fail("args", "--" + k + " missing")
            check(args)
        elif args["cmd"] == "lut":
            if "params" not in args or "out" not in args:
                raise Fail("args", "lut --params <file> --out <file>")
            lut(args)
        else:
            raise Fail("args", "unknown sub-command " + args["cmd"])
    except Fail as f:
        say(("ERR %s %s" % (f.code, f.text)).rstrip())
        return 1
    except Exception as exc:  # noqa: BLE001 — every failure becomes a line
        say("ERR unknown " + repr(exc).replace("\n", " "))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
