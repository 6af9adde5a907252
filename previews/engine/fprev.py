#!/usr/bin/env python3
"""Corvanta Studio's footage preview engine, on Python 3 and ffmpeg/ffprobe.

One JSON request per line on standard input:
    {"cmd": "basic"|"scrub"|"view"|"loop"|"thumb", "path": ..., "key": ...,
     "out": <cache folder>, "id": N, "facts": {...}}
"facts" (optional) are what probe() would find, read by the program itself:
given whole, the job starts without an ffprobe run.
One JSON answer per request on standard output, {"id": N, "ok": true, ...}
or {"id": N, "ok": false, "error": "..."}, and progress lines
{"id": N, "ev": "progress", "pct": 0..1} while long jobs run. Files go into
the cache folder's sub-folders, each named after the key; they appear whole
(written aside, then renamed). Two jobs run at a time; the engine ends, and
ends its ffmpeg runs, when its input closes.
"""
import errno
import json
import math
import os
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

FFMPEG = "ffmpeg"
FFPROBE = "ffprobe"
WORKERS = 2

POSTER_W = 640      # poster width at most
SPRITE_W = 160      # hover strip frame width
SPRITE_N = 10       # hover strip frames
PROXY_W = 480       # light proxy width at most
VIEW_W = 1280       # view width at most
SCRUB_W = 240       # scrub sheet frame width
SCRUB_COLS = 10
LOOP_W = 200        # loop sheet frame width
LOOP_FPS = 8
LOOP_SECONDS = 3.0
LOOP_COLS = 6
# Longer clips are sampled from key frames only: a strip or a sheet then
# costs a read of the file, not a decode of every frame.
KEYFRAME_FROM = 60.0

KEY_RE = re.compile(r"^[A-Za-z0-9-]{1,80}$")
ALPHA_RE = re.compile(r"^(yuva|gbrap|ya\d|rgba|bgra|argb|abgr)")

out_lock = threading.Lock()
running = set()
running_lock = threading.Lock()


class JobError(Exception):
    """A failed job: `code` is the answer the program gets (a stable code the
    page puts into words), `detail` what footage.log keeps (ffmpeg's own
    text, which names the file)."""

    def __init__(self, code, detail=""):
        super().__init__(code)
        self.code = code
        self.detail = detail


def emit(obj):
    line = json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n"
    with out_lock:
        sys.stdout.write(line)
        sys.stdout.flush()


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def media_url(path):
    # The file protocol only: a path can never name a network source or
    # another ffmpeg protocol.
    return "file:" + path


def run(args, rid=None, dur=0.0, span=(0.0, 1.0), want_stdout=False):
    """Runs ffmpeg or ffprobe; progress of an encode goes out as lines."""
    cmd = list(args)
    if rid is not None and dur > 0:
        cmd[1:1] = ["-progress", "pipe:1", "-nostats"]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    with running_lock:
        running.add(p)
    err_lines = []

    def read_err():
        for raw in p.stderr:
            text = raw.decode("utf-8", "replace").strip()
            if text:
                err_lines.append(text)
                del err_lines[:-20]

    t = threading.Thread(target=read_err, daemon=True)
    t.start()
    out = b""
    try:
        if rid is not None and dur > 0:
            last = 0.0
            for raw in p.stdout:
                line = raw.decode("utf-8", "replace").strip()
                if line.startswith("out_time_us=") or line.startswith("out_time_ms="):
                    try:
                        secs = int(line.split("=", 1)[1]) / 1e6
                    except ValueError:
                        continue
                    frac = max(0.0, min(1.0, secs / dur))
                    pct = span[0] + (span[1] - span[0]) * frac
                    now = time.monotonic()
                    if now - last >= 0.25:
                        last = now
                        emit({"id": rid, "ev": "progress", "pct": round(pct, 3)})
        else:
            out = p.stdout.read()
        p.wait()
    finally:
        with running_lock:
            running.discard(p)
    t.join(timeout=5)
    if p.returncode != 0:
        raise JobError("bad_media", err_lines[-1] if err_lines else "ffmpeg: код %d" % p.returncode)
    return out if want_stdout else None


def rate(text):
    try:
        num, den = (text or "0/0").split("/")
        num, den = float(num), float(den)
        return num / den if den else 0.0
    except ValueError:
        return 0.0


def probe(path):
    raw = run([FFPROBE, "-v", "error", "-print_format", "json", "-show_format",
               "-show_streams", "-i", media_url(path)], want_stdout=True)
    info = json.loads(raw.decode("utf-8", "replace") or "{}")
    fmt = info.get("format", {})
    streams = info.get("streams", [])
    video = None
    for s in streams:
        if s.get("codec_type") == "video" and not s.get("disposition", {}).get("attached_pic"):
            video = s
            break
    if video is None:
        raise JobError("no_video")
    w, h = int(video.get("width") or 0), int(video.get("height") or 0)
    # The shown size: non-square samples widen (or narrow) the picture.
    sar = str(video.get("sample_aspect_ratio") or "")
    num, _, den = sar.partition(":")
    if num.isdigit() and den.isdigit() and int(num) > 0 and int(den) > 0 and num != den:
        w = int(math.floor(w * int(num) / int(den) + 0.5))
    rotation = 0
    for sd in video.get("side_data_list", []) or []:
        if "rotation" in sd:
            rotation = int(sd.get("rotation") or 0)
    if abs(rotation) in (90, 270):
        w, h = h, w
    if w <= 0 or h <= 0:
        raise JobError("bad_media", "нет размеров кадра")
    dur = 0.0
    for v in (fmt.get("duration"), video.get("duration")):
        try:
            if v is not None and float(v) > 0:
                dur = float(v)
                break
        except ValueError:
            pass
    fps = rate(video.get("avg_frame_rate")) or rate(video.get("r_frame_rate"))
    name = fmt.get("format_name", "")
    pix = video.get("pix_fmt", "") or ""
    tags = video.get("tags", {}) or {}
    return {
        "w": w, "h": h, "fps": fps if math.isfinite(fps) else 0.0, "dur": dur,
        "codec": video.get("codec_name", "") or "", "pix_fmt": pix,
        "alpha": bool(ALPHA_RE.match(pix)) or str(tags.get("alpha_mode", "")) == "1",
        "audio": any(s.get("codec_type") == "audio" for s in streams),
        "still": name == "image2" or name.endswith("_pipe"),
        "format": name,
    }


FACT_TYPES = {"w": int, "h": int, "fps": (int, float), "dur": (int, float), "codec": str,
              "pix_fmt": str, "alpha": bool, "audio": bool, "still": bool, "format": str}


def given_facts(req):
    """The facts the program read itself, when the request carries them whole."""
    facts = req.get("facts")
    if not isinstance(facts, dict):
        return None
    out = {}
    for k, kind in FACT_TYPES.items():
        v = facts.get(k)
        if not isinstance(v, kind) or isinstance(v, bool) != (kind is bool):
            return None
        if isinstance(v, float) and not math.isfinite(v):
            return None
        out[k] = v
    if out["w"] <= 0 or out["h"] <= 0 or out["dur"] < 0 or out["fps"] < 0:
        return None
    return out


def frame_size(facts, width):
    """An even frame size no wider than `width` with the clip's shape."""
    w, h = facts["w"], facts["h"]
    fw = min(width, w)
    fw -= fw % 2
    fw = max(fw, 2)
    fh = int(round(fw * h / w / 2.0)) * 2
    return fw, max(fh, 2)


def plays_as_is(path, facts):
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    small = facts["w"] * facts["h"] <= 1920 * 1088
    if ext in ("mp4", "m4v", "mov"):
        return facts["codec"] == "h264" and facts["pix_fmt"] in ("yuv420p", "yuvj420p") and small
    if ext == "webm":
        return facts["codec"] in ("vp8", "vp9", "av1") and not facts["alpha"] and small
    return False


def target(out, folder, name):
    d = os.path.join(out, folder)
    os.makedirs(d, exist_ok=True)
    return os.path.join(d, name)


def aside(path, rid):
    # Begins with ".", so it is nobody's cache key until it is renamed.
    d, name = os.path.split(path)
    return os.path.join(d, ".%s.%d.tmp" % (name, rid))


def place(tmp, path):
    os.replace(tmp, path)
    return path


def cleanup(*paths):
    for p in paths:
        try:
            os.remove(p)
        except OSError:
            pass


def sheet_input(path, dur):
    args = [FFMPEG, "-hide_banner", "-loglevel", "error", "-y"]
    if dur >= KEYFRAME_FROM:
        args += ["-skip_frame", "nokey"]
    return args + ["-i", media_url(path), "-an", "-sn", "-dn"]


def make_sheet(path, dur, n, cols, fw, fh, dest, rid):
    """n frames spread evenly over dur, cols to a row, as one JPEG."""
    rows = max(1, (n + cols - 1) // cols)
    tmp = aside(dest, rid)
    vf = "fps=%.6f,scale=%d:%d,setsar=1,tile=%dx%d" % (n / dur, fw, fh, cols, rows)
    try:
        run(sheet_input(path, dur) + ["-vf", vf, "-frames:v", "1", "-q:v", "4",
                                      "-f", "image2", "-c:v", "mjpeg", tmp])
        return place(tmp, dest)
    finally:
        cleanup(tmp)


def poster_time(facts):
    if facts["still"] or facts["dur"] <= 0:
        return 0.0
    return min(facts["dur"] * 0.1, 3.0)


def make_poster(path, key, out, facts, rid):
    """The poster (WebP) and whether the frame is mostly black."""
    dest = target(out, "posters", key + ".webp")
    tmp = aside(dest, rid)
    fw, fh = frame_size(facts, POSTER_W)
    alpha = ",format=yuva420p" if facts["alpha"] else ""
    args = [FFMPEG, "-hide_banner", "-loglevel", "error", "-y"]
    t = poster_time(facts)
    if t > 0:
        args += ["-ss", "%.3f" % t]
    args += ["-i", media_url(path), "-filter_complex",
             "[0:v]split[a][b];[a]scale=%d:%d%s[p];[b]scale=32:18,format=gray[g]" % (fw, fh, alpha),
             "-map", "[p]", "-frames:v", "1", "-c:v", "libwebp", "-quality", "80",
             "-f", "webp", tmp,
             "-map", "[g]", "-frames:v", "1", "-f", "rawvideo", "pipe:1"]
    try:
        gray = run(args, want_stdout=True) or b""
        if not os.path.exists(tmp):
            raise JobError("bad_media", "кадр не прочитан")
        place(tmp, dest)
    finally:
        cleanup(tmp)
    dark = sum(1 for b in gray if b < 24)
    black_bg = bool(gray) and not facts["alpha"] and dark >= 0.6 * len(gray) and max(gray) > 60
    return dest, black_bg


def encode(path, dest, facts, width, crf, rid, span, audio):
    fw, fh = frame_size(facts, width)
    tmp = aside(dest, rid)
    args = [FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-i", media_url(path),
            "-map", "0:v:0", "-vf", "scale=%d:%d,setsar=1" % (fw, fh),
            "-c:v", "libx264", "-preset", "veryfast", "-crf", str(crf),
            "-pix_fmt", "yuv420p", "-profile:v", "main"]
    if audio:
        args += ["-map", "0:a:0?", "-c:a", "aac", "-b:a", "128k", "-ac", "2"]
    else:
        args += ["-an"]
    args += ["-sn", "-dn", "-movflags", "+faststart", "-f", "mp4", tmp]
    try:
        run(args, rid=rid, dur=facts["dur"], span=span)
        return place(tmp, dest)
    finally:
        cleanup(tmp)


def job_basic(req, facts):
    path, key, out, rid = req["path"], req["key"], req["out"], req["id"]
    emit({"id": rid, "ev": "progress", "pct": 0.05})
    poster, black_bg = make_poster(path, key, out, facts, rid)
    a = {k: facts[k] for k in ("still", "w", "h", "fps", "dur", "codec", "pix_fmt", "alpha", "audio")}
    a.update(poster=poster, black_bg=black_bg)
    if facts["still"]:
        return a
    emit({"id": rid, "ev": "progress", "pct": 0.15})
    dur = facts["dur"]
    if dur > 0:
        n = SPRITE_N
        fw, fh = frame_size(facts, SPRITE_W)
        a["sprite"] = make_sheet(path, dur, n, n, fw, fh,
                                 target(out, "sprites", key + "_sprite.jpg"), rid)
        a.update(frames=n, fw=fw, fh=fh)
    emit({"id": rid, "ev": "progress", "pct": 0.3})
    if plays_as_is(path, facts):
        a["play_original"] = True
    else:
        a["preview"] = encode(path, target(out, "proxies", key + "_proxy.mp4"), facts,
                              PROXY_W, 30, rid, (0.3, 1.0), audio=False)
    return a


def job_scrub(req, facts):
    dur = facts["dur"]
    if facts["still"] or dur <= 0:
        raise JobError("no_duration")
    n = int(max(10, min(200, round(dur * 2))))
    fw, fh = frame_size(facts, SCRUB_W)
    sheet = make_sheet(req["path"], dur, n, SCRUB_COLS, fw, fh,
                       target(req["out"], "scrub", req["key"] + "_scrub.jpg"), req["id"])
    return {"scrub": {"sheet": sheet, "n": n, "cols": SCRUB_COLS, "fw": fw, "fh": fh, "dur": dur}}


def job_view(req, facts):
    if facts["still"]:
        raise JobError("still")
    view = encode(req["path"], target(req["out"], "view", req["key"] + "_view.mp4"), facts,
                  VIEW_W, 23, req["id"], (0.0, 1.0), audio=facts["audio"])
    return {"view": view}


def job_loop(req, facts):
    dur = facts["dur"]
    if facts["still"] or dur <= 0:
        raise JobError("no_duration")
    span = min(LOOP_SECONDS, dur)
    start = max(0.0, dur / 2.0 - span / 2.0)
    n = max(1, min(int(LOOP_SECONDS * LOOP_FPS), int(span * LOOP_FPS)))
    cols = min(LOOP_COLS, n)
    rows = (n + cols - 1) // cols
    fw, fh = frame_size(facts, LOOP_W)
    dest = target(req["out"], "loop", req["key"] + "_loop.jpg")
    tmp = aside(dest, req["id"])
    vf = "fps=%d,scale=%d:%d,setsar=1,tile=%dx%d" % (LOOP_FPS, fw, fh, cols, rows)
    try:
        run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-ss", "%.3f" % start,
             "-t", "%.3f" % span, "-i", media_url(req["path"]), "-an", "-vf", vf,
             "-frames:v", "1", "-q:v", "4", "-f", "image2", "-c:v", "mjpeg", tmp])
        place(tmp, dest)
    finally:
        cleanup(tmp)
    return {"loop": {"sheet": dest, "n": n, "cols": cols, "fw": fw, "fh": fh, "fps": LOOP_FPS}}


def job_thumb(req, facts):
    poster, _ = make_poster(req["path"], req["key"], req["out"], facts, req["id"])
    return {"poster": poster, "dur": facts["dur"]}


JOBS = {"basic": job_basic, "scrub": job_scrub, "view": job_view, "loop": job_loop,
        "thumb": job_thumb}


def real_path(text):
    """The file name bytes behind the program's text form of a path: every
    character U+10FF80..U+10FFFF stands for one byte (its low eight bits)."""
    if not isinstance(text, str) or not any(ord(c) >= 0x10FF80 for c in text):
        return text
    raw = bytearray()
    for c in text:
        cp = ord(c)
        if cp >= 0x10FF80:
            raw.append(cp & 0xFF)
        else:
            raw += c.encode("utf-8")
    return os.fsdecode(bytes(raw))


def fault_code(e):
    """The code of a failure no job foresaw. An output ffmpeg did not make
    (a file whose header lies about its length, a cut file) is the media's;
    a full disk is the disk's; anything else is the engine's."""
    if isinstance(e, FileNotFoundError):
        return "bad_media"
    if isinstance(e, OSError) and e.errno == errno.ENOSPC:
        return "space"
    if isinstance(e, (ValueError, KeyError, TypeError, ZeroDivisionError)):
        return "bad_media"
    return "engine"


def handle(req):
    rid = req.get("id")
    try:
        req["path"] = real_path(req.get("path"))
        cmd, path, key, out = req.get("cmd"), req.get("path"), req.get("key"), req.get("out")
        job = JOBS.get(cmd)
        if job is None:
            raise JobError("bad_request", "неизвестная команда")
        if not isinstance(key, str) or not KEY_RE.match(key):
            raise JobError("bad_request", "неверный ключ")
        if not isinstance(out, str) or not os.path.isabs(out) or not os.path.isdir(out):
            raise JobError("no_cache")
        if not isinstance(path, str) or not os.path.isabs(path) or not os.path.isfile(path):
            raise JobError("not_found")
        answer = job(req, given_facts(req) or probe(path))
        answer.update(id=rid, ok=True)
        emit(answer)
    except JobError as e:
        if e.detail:
            log("fprev: %s %s: %s" % (req.get("cmd"), req.get("key"), e.detail))
        emit({"id": rid, "ok": False, "error": e.code})
    except Exception as e:  # a fault of ours must not leave the request waiting
        log("fprev: %s %s: %r" % (req.get("cmd"), req.get("key"), e))
        emit({"id": rid, "ok": False, "error": fault_code(e)})


def main():
    pool = ThreadPoolExecutor(max_workers=WORKERS)
    for raw in sys.stdin.buffer:
        try:
            req = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            log("fprev: строка не прочитана")
            continue
        if not isinstance(req, dict) or not isinstance(req.get("id"), int):
            log("fprev: запрос без id")
            continue
        pool.submit(handle, req)
    # End of input: the program has gone or stopped us; so do our ffmpeg runs.
    with running_lock:
        for p in list(running):
            try:
                p.kill()
            except OSError:
                pass
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
