#!/usr/bin/env python3
"""A preview service stand-in with faults on demand, for the tests.

Speaks the preview service's lines: one JSON request per input line, answers
and progress lines on standard output. What it does is set through the
environment:

  CV_FAKE_FPREV_LOG       file that receives every request line as read
  CV_FAKE_FPREV_MODE      comma list: silent, exit_on_request, bad_lines,
                          unknown_id, out_of_order, no_error, long_error,
                          progress, no_view, close_stdout (lives on without
                          an output), linger (a detached process keeps the
                          output open for 2 s after this one ends)
  CV_FAKE_FPREV_DELAY_MS  wait before each answer (requests run side by side)
  CV_FAKE_FPREV_GATE      a file: each answer waits until it exists (a test
                          acts while the job surely runs)
  CV_FAKE_FPREV_SIZES     JSON object: bytes of each made file by kind
                          (poster, sprite, proxy, scrub, view, loop)

Paths that contain "fail" get {"ok": false, "error": "broken clip"}; "orig"
plays the original (no proxy); "noproxy" answers neither proxy nor original.
"""
import json
import os
import sys
import threading
import time

MODE = set(filter(None, os.environ.get("CV_FAKE_FPREV_MODE", "").split(",")))
DELAY = int(os.environ.get("CV_FAKE_FPREV_DELAY_MS", "0") or "0") / 1000.0
GATE = os.environ.get("CV_FAKE_FPREV_GATE", "")
SIZES = {"poster": 100, "sprite": 200, "proxy": 300, "scrub": 400, "view": 500, "loop": 600}
SIZES.update(json.loads(os.environ.get("CV_FAKE_FPREV_SIZES", "{}") or "{}"))
LOG = os.environ.get("CV_FAKE_FPREV_LOG")

out_lock = threading.Lock()
held = []


def emit(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def emit_raw(data):
    with out_lock:
        sys.stdout.buffer.write(data)
        sys.stdout.flush()


def make(out, folder, name, size):
    path = os.path.join(out, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"x" * size)
    return path


def answer_for(req):
    rid, cmd, key, out, path = req["id"], req.get("cmd"), req.get("key", ""), req.get("out", ""), req.get("path", "")
    if "no_error" in MODE:
        return {"id": rid, "ok": False}
    if "long_error" in MODE:
        return {"id": rid, "ok": False, "error": "э" * 300}
    if "fail" in path:
        return {"id": rid, "ok": False, "error": "broken clip"}
    a = {"id": rid, "ok": True}
    if cmd == "basic":
        a.update(w=640, h=360, fps=25, dur=4.0, codec="h264", pix_fmt="yuv420p", audio=False,
                 poster=make(out, "posters", key + ".webp", SIZES["poster"]),
                 sprite=make(out, "sprites", key + "_sprite.jpg", SIZES["sprite"]),
                 frames=10, fw=160, fh=90)
        if "orig" in path:
            a["play_original"] = True
        elif "noproxy" not in path:
            a["preview"] = make(out, "proxies", key + "_proxy.mp4", SIZES["proxy"])
    elif cmd == "scrub":
        a["scrub"] = {"sheet": make(out, "scrub", key + "_scrub.jpg", SIZES["scrub"]),
                      "n": 20, "cols": 10, "fw": 160, "fh": 90, "dur": 4.0}
    elif cmd == "view":
        if "no_view" not in MODE:
            a["view"] = make(out, "view", key + "_view.mp4", SIZES["view"])
    elif cmd == "loop":
        a["loop"] = {"sheet": make(out, "loop", key + "_loop.jpg", SIZES["loop"]),
                     "n": 24, "cols": 6, "fw": 120, "fh": 68, "fps": 8}
    elif cmd == "thumb":
        a.update(poster=make(out, "posters", key + ".webp", SIZES["poster"]), dur=4.0)
    else:
        return {"id": rid, "ok": False, "error": "unknown cmd"}
    return a


def serve(req):
    if DELAY:
        time.sleep(DELAY)
    while GATE and not os.path.exists(GATE):
        time.sleep(0.02)
    rid = req["id"]
    if "progress" in MODE:
        emit({"id": rid, "ev": "progress", "pct": 0.5})
        emit({"id": rid, "ev": "progress"})
    if "bad_lines" in MODE:
        emit_raw(b"not json at all\n")
        emit_raw(b"{\"id\": \"\xff\xfe\"}\n")
        emit_raw(b"[1, 2]\n")
        emit_raw(b"{\"ok\": true}\n")
        emit_raw(b"{\"id\": -4, \"ok\": true}\n")
    if "unknown_id" in MODE:
        emit({"id": rid + 100000, "ok": True, "stray": True})
    a = answer_for(req)
    if "out_of_order" in MODE:
        with out_lock:
            held.append(a)
            if len(held) < 2:
                return
            batch = list(reversed(held))
            held.clear()
        for x in batch:
            emit(x)
        return
    emit(a)


def main():
    if "close_stdout" in MODE:
        os.close(1)
    if "linger" in MODE:
        import subprocess
        # Through a shell that ends at once: the sleep is nobody's child.
        subprocess.Popen(["sh", "-c", "sleep 2 &"], stdout=sys.stdout, stdin=subprocess.DEVNULL,
                         start_new_session=True).wait()
    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8")
        if LOG:
            with open(LOG, "a", encoding="utf-8") as f:
                f.write(line if line.endswith("\n") else line + "\n")
        if "exit_on_request" in MODE:
            os._exit(3)
        if "silent" in MODE:
            continue
        req = json.loads(line)
        threading.Thread(target=serve, args=(req,), daemon=True).start()
    # End of input: the program has gone or stopped us.
    os._exit(0)


if __name__ == "__main__":
    main()
