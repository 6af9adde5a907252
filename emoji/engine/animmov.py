#!/usr/bin/env python3
# Animation engine: builds one MOV movie with alpha (ProRes 4444) from the
# frames the program writes into a job folder while the page draws them:
# NNNNN.png (a crop of the frame), NNNNN.pos ("x y", the crop's place) and
# END (the frame count). Frames are encoded as they arrive. Speaks on
# standard output "P <fraction>", "OK <path>" or "ERR <text>".
#
#   animmov.py JOB_DIR OUTPUT --fps N --size WxH --wait
#
# CV_FAKE_ANIM_MODE (tests only): no_ok, err_hang, hang, ok_linger,
# no_engine.
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from engine_lines import arguments, drop_partial, fail, finish_encoder, keep_output, movie_encoder, \
    open_regular, say

IDLE_LIMIT = 600.0  # seconds without a new frame before giving up
AHEAD = 4  # frames decoded ahead of the encoder


def frame_size(text):
    w, h = text.split("x")
    return int(w), int(h)


def args():
    job, out, given = arguments({"--fps": int, "--size": frame_size}, flags=("--wait",))
    return job, out, given.get("--fps", 30), given.get("--size", (1920, 1080))


def read_end(job):
    try:
        with open_regular(os.path.join(job, "END")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def fake(mode, job, out):
    if mode == "no_engine":
        fail("no_engine_outdated")
    while read_end(job) is None:
        if not os.path.isdir(job):
            sys.exit(0)
        time.sleep(0.02)
    with open(out, "wb") as f:
        f.write(b"fake movie")
    if mode == "no_ok":
        return
    if mode == "err_hang":
        say("ERR render stuck")
        while True:
            time.sleep(1)
    if mode == "hang":
        while True:
            time.sleep(1)
    if mode == "ok_linger":
        say("OK " + out)
        os.close(1)
        sys.stdout = open(os.devnull, "w")
        while True:
            time.sleep(1)


def main():
    job, out, fps, (w, h) = args()
    mode = os.environ.get("CV_FAKE_ANIM_MODE", "")
    if mode:
        fake(mode, job, out)
        return
    try:
        from PIL import Image
    except ImportError:
        fail("no_engine Pillow is missing")
    tmp = out + ".part"
    enc = movie_encoder(w, h, fps, tmp, "rgba")
    blank = Image.new("RGBA", (w, h), (0, 0, 0, 0))

    def compose(stem):
        try:
            with open_regular(stem + ".pos") as f:
                x, y = (int(v) for v in f.read().split())
        except (OSError, ValueError):
            x, y = 0, 0
        with open_regular(stem + ".png") as f:
            crop = Image.open(f)
            crop.load()
        if crop.mode != "RGBA":
            crop = crop.convert("RGBA")
        if (x, y) == (0, 0) and crop.size == (w, h):
            return crop.tobytes()
        frame = blank.copy()
        frame.paste(crop, (x, y))
        return frame.tobytes()

    pool = ThreadPoolExecutor(max_workers=AHEAD)
    pending = {}
    try:
        i, total, idle_since = 0, None, time.monotonic()
        while total is None or i < total:
            stem = os.path.join(job, "%05d" % i)
            if not os.path.exists(stem + ".png"):
                if not os.path.isdir(job):
                    enc.kill()
                    sys.exit(0)  # the job was cancelled
                total = read_end(job) if total is None else total
                if total is not None and i >= total:
                    break
                if total is not None:
                    fail("frame %d is missing" % i)
                if time.monotonic() - idle_since > IDLE_LIMIT:
                    fail("no frames arrived")
                time.sleep(0.005)
                continue
            idle_since = time.monotonic()
            enc.stdin.write(pending.pop(i).result() if i in pending else compose(stem))
            # Decode the next frames that are already there while this one encodes.
            for j in range(i + 1, i + 1 + AHEAD):
                nxt = os.path.join(job, "%05d" % j)
                if j not in pending and (total is None or j < total) and os.path.exists(nxt + ".png"):
                    pending[j] = pool.submit(compose, nxt)
            i += 1
            if total is None:
                total = read_end(job)
            if total:
                say("P %.4f" % (min(i, total) / total))
        finish_encoder(enc)
        keep_output(tmp, out)
    finally:
        pool.shutdown(wait=False, cancel_futures=True)
        if enc.poll() is None:
            enc.kill()
        drop_partial(tmp)
    say("OK " + out)


if __name__ == "__main__":
    main()
