#!/usr/bin/env python3
# Emoji engine: one source file (a gzip Lottie sticker, a WebP/GIF/PNG
# picture or animation, a WebM clip) into one output (a PNG picture or a MOV
# movie with alpha, ProRes 4444). Speaks on standard output:
#   P <fraction>   progress
#   OK <path>      done (the output exists)
#   ERR <text>     failed; "no_engine ..." when a needed tool is missing
# The output is written under a temporary name and renamed when whole.
#
#   emojimov.py SOURCE OUTPUT [--size N] [--sec N]
#
# CV_FAKE_EMOJI_MODE (tests only): no_ok, ok_nospace, err_after_ok, hang,
# mute_hang (hangs with its output closed),
# no_engine.
import ctypes
import gzip
import os
import shutil
import subprocess
import time

from engine_lines import arguments, drop_partial, fail, ffmpeg, finish_encoder, keep_output, \
    movie_encoder, open_regular, say

MAX_LOTTIE = 8 * 1024 * 1024


def args():
    src, out, given = arguments({"--size": int, "--sec": int})
    return src, out, given.get("--size", 0), given.get("--sec", 0)


def load_rlottie():
    for name in ("librlottie.so.0-1", "librlottie.so.0", "librlottie.so"):
        for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", ""):
            path = os.path.join(folder, name) if folder else name
            try:
                lib = ctypes.CDLL(path)
            except OSError:
                continue
            p, s, d = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_double
            lib.lottie_animation_from_data.restype = p
            lib.lottie_animation_from_data.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                                       ctypes.c_char_p]
            lib.lottie_animation_get_totalframe.restype = s
            lib.lottie_animation_get_totalframe.argtypes = [p]
            lib.lottie_animation_get_framerate.restype = d
            lib.lottie_animation_get_framerate.argtypes = [p]
            lib.lottie_animation_render.restype = None
            lib.lottie_animation_render.argtypes = [p, s, p, s, s, s]
            lib.lottie_animation_destroy.restype = None
            lib.lottie_animation_destroy.argtypes = [p]
            return lib
    fail("no_engine rlottie is missing")


def unpremultiply(np, frame):
    # rlottie hands out premultiplied BGRA; movies keep straight alpha.
    a = frame[..., 3:4].astype(np.uint16)
    safe = np.where(a == 0, 1, a)
    rgb = (frame[..., :3].astype(np.uint16) * 255 + safe // 2) // safe
    frame[..., :3] = np.where(a == 0, 0, np.minimum(rgb, 255)).astype(np.uint8)
    return frame


def render_lottie(data, out, tmp, size, sec):
    try:
        import numpy as np
    except ImportError:
        fail("no_engine numpy is missing")
    with open_regular(data) as raw, gzip.GzipFile(fileobj=raw) as f:
        text = f.read(MAX_LOTTIE + 1)
    if len(text) > MAX_LOTTIE:
        fail("sticker too large")
    lib = load_rlottie()
    anim = lib.lottie_animation_from_data(text, ("cv%d" % os.getpid()).encode(), b"")
    if not anim:
        fail("not a Lottie animation")
    total = lib.lottie_animation_get_totalframe(anim)
    fps = lib.lottie_animation_get_framerate(anim) or 30.0
    if total <= 0:
        fail("empty animation")
    edge = size or 512
    frames = int(round(sec * fps)) if sec else total
    enc = movie_encoder(edge, edge, fps, tmp, "bgra")
    buf = np.zeros((edge, edge, 4), dtype=np.uint8)
    for i in range(frames):
        lib.lottie_animation_render(anim, i % total, buf.ctypes.data, edge, edge, edge * 4)
        enc.stdin.write(unpremultiply(np, buf.copy()).tobytes())
        if i % 5 == 4 or i + 1 == frames:
            say("P %.4f" % ((i + 1) / frames))
    lib.lottie_animation_destroy(anim)
    finish_encoder(enc)


def render_picture(src, out, tmp, size, sec):
    try:
        from PIL import Image, ImageSequence
    except ImportError:
        fail("no_engine Pillow is missing")
    img = Image.open(open_regular(src))
    if out.lower().endswith(".png"):
        frame = img.convert("RGBA")
        if size:
            frame.thumbnail((size, size), Image.LANCZOS)
        frame.save(tmp, format="PNG")
        say("P 1")
        return
    pictures, durations = [], []
    for f in ImageSequence.Iterator(img):
        pictures.append(f.convert("RGBA"))
        durations.append(max(int(f.info.get("duration", 0) or 0), 10))
    if size:
        pictures = [p.resize((size, size), Image.LANCZOS) for p in pictures]
    w, h = pictures[0].size
    w, h = w - w % 2, h - h % 2
    fps = 30.0
    own = sum(durations) / 1000.0 if len(pictures) > 1 else 1.0
    length = sec or own
    frames = max(1, int(round(length * fps)))
    starts, t = [], 0
    for d in durations:
        starts.append(t)
        t += d
    enc = movie_encoder(w, h, fps, tmp, "bgra")
    for i in range(frames):
        ms = (i * 1000.0 / fps) % max(t, 1)
        k = max(j for j, s in enumerate(starts) if s <= ms)
        pic = pictures[k].crop((0, 0, w, h))
        r, g, b, a = pic.split()
        enc.stdin.write(Image.merge("RGBA", (b, g, r, a)).tobytes())
        if i % 5 == 4 or i + 1 == frames:
            say("P %.4f" % ((i + 1) / frames))
    finish_encoder(enc)


def render_clip(src, out, tmp, sec):
    exe = ffmpeg()
    probe = shutil.which("ffprobe")
    codec = ""
    if probe:
        r = subprocess.run([probe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", src],
                           capture_output=True, text=True)
        codec = r.stdout.strip()
    # FFmpeg's own VP8/VP9 decoders drop the alpha plane; libvpx keeps it.
    dec = {"vp9": ["-c:v", "libvpx-vp9"], "vp8": ["-c:v", "libvpx"]}.get(codec, [])
    cmd = [exe, "-hide_banner", "-loglevel", "error", "-y"]
    if sec:
        cmd += ["-stream_loop", "-1"]
    cmd += dec + ["-i", src]
    if sec:
        cmd += ["-t", str(sec)]
    cmd += ["-an", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "prores_ks",
            "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-f", "mov", tmp]
    say("P 0")
    if subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        fail("ffmpeg failed")
    say("P 1")


def fake(mode, out):
    if mode == "no_engine":
        fail("no_engine_outdated")
    with open(out, "wb") as f:
        f.write(b"fake output")
    if mode == "no_ok":
        return
    if mode == "ok_nospace":
        say("OK")
        return
    if mode == "err_after_ok":
        say("OK " + out)
        say("ERR render late failure")
        return
    if mode in ("hang", "mute_hang"):
        say("P 0.5")
        if mode == "mute_hang":
            os.close(1)
        while True:
            time.sleep(1)


def main():
    src, out, size, sec = args()
    mode = os.environ.get("CV_FAKE_EMOJI_MODE", "")
    if mode:
        fake(mode, out)
        return
    tmp = out + ".part"
    try:
        with open_regular(src) as f:
            head = f.read(16)
    except OSError as e:
        fail("cannot read source: %s" % e)
    try:
        if head[:2] == b"\x1f\x8b":
            render_lottie(src, out, tmp, size, sec)
        elif head[:4] == b"\x1a\x45\xdf\xa3":
            render_clip(src, out, tmp, sec)
        elif (head[:4] == b"RIFF" and head[8:12] == b"WEBP") or head[:4] == b"GIF8" or \
                head[:8] == b"\x89PNG\r\n\x1a\n":
            render_picture(src, out, tmp, size, sec)
        else:
            fail("unknown source kind")
        keep_output(tmp, out)
    finally:
        drop_partial(tmp)
    say("OK " + out)


if __name__ == "__main__":
    main()
