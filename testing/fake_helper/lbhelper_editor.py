#!/usr/bin/env python3
"""The helper's subtitle editor mode in tests: "editor <job> <edit> <styles> <media>".

Serves /api/preview, /api/status, /api/state and /api/apply on 127.0.0.1,
announces "PORT <n>" on standard output and reports applied edits in
<edit>/status.json ("render" with pct, then "done" or "error").

Knobs (empty or unset: off):
  CV_FAKE_EDITOR_PORT=none|bad|late|exit  no port line (stays silent) | only
      invalid port lines | other and invalid lines before the valid one and a
      second port line after it | exit at once without output
  CV_FAKE_EDITOR_ERROR=<status>:<body>    every request answers this
  CV_FAKE_EDITOR_SLOW=<seconds>           every request waits first
  CV_FAKE_EDITOR_APPLY=error              applying ends in status "error"
  CV_FAKE_EDITOR_RENDER=<seconds>         how long "render" lasts (0.3)
  CV_FAKE_EDITOR_LOG=<file>               one line per request: METHOD path body
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
if len(args) != 5 or args[0] != "editor":
    print("ERR bad_args editor <job> <edit> <styles> <media>", flush=True)
    sys.exit(2)
job_dir, edit_dir = args[1], args[2]
project_dir = os.path.dirname(os.path.abspath(job_dir))
knob = lambda name: os.environ.get(name, "")


def write_status(obj):
    os.makedirs(edit_dir, exist_ok=True)
    path = os.path.join(edit_dir, "status.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(obj, f, ensure_ascii=False)
    os.replace(path + ".tmp", path)


def phrases():
    try:
        with open(os.path.join(project_dir, "resp.txt"), encoding="utf-8") as f:
            lines = [l.rstrip("\n") for l in f]
    except OSError:
        lines = []
    return [{"i": i, "text": t} for i, t in enumerate(lines) if t]


def apply(edits):
    current = {p["i"]: p["text"] for p in phrases()}
    for e in edits:
        if isinstance(e, dict) and isinstance(e.get("i"), int) and isinstance(e.get("text"), str):
            current[e["i"]] = e["text"]
    write_status({"state": "render", "pct": 0.5})
    time.sleep(float(knob("CV_FAKE_EDITOR_RENDER") or 0.3))
    if knob("CV_FAKE_EDITOR_APPLY") == "error":
        write_status({"state": "error", "error": "рендер не удался"})
        return
    with open(os.path.join(project_dir, "resp.txt"), "w", encoding="utf-8") as f:
        f.write("".join(current[i] + "\n" for i in sorted(current)))
    write_status({"state": "done", "pct": 1})


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if knob("CV_FAKE_EDITOR_LOG"):
            with open(knob("CV_FAKE_EDITOR_LOG"), "a", encoding="utf-8") as f:
                f.write(f"{method} {self.path} {raw.decode('utf-8', 'replace')}\n")
        if knob("CV_FAKE_EDITOR_SLOW"):
            time.sleep(float(knob("CV_FAKE_EDITOR_SLOW")))
        if knob("CV_FAKE_EDITOR_ERROR"):
            status, _, body = knob("CV_FAKE_EDITOR_ERROR").partition(":")
            return self.answer(int(status), body.encode())
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            return self.answer(400, {"error": "bad json"})
        if self.path == "/api/status":
            try:
                with open(os.path.join(edit_dir, "status.json"), encoding="utf-8") as f:
                    return self.answer(200, json.load(f))
            except (OSError, ValueError):
                return self.answer(200, {"state": "idle"})
        if self.path == "/api/state":
            return self.answer(200, {"phrases": phrases()})
        if self.path == "/api/preview" and method == "POST":
            return self.answer(200, {"ok": True, "text": (body or {}).get("text", "")})
        if self.path == "/api/apply" and method == "POST":
            edits = (body or {}).get("phrases") or []
            threading.Thread(target=apply, args=(edits,), daemon=True).start()
            return self.answer(200, {"ok": True, "n": len(edits)})
        return self.answer(404, {"error": "not found"})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


mode = knob("CV_FAKE_EDITOR_PORT")
if mode == "exit":
    sys.exit(0)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
port = server.server_address[1]
say = lambda line: print(line, flush=True)
if mode == "none":
    say("INFO editor starting")
elif mode == "bad":
    say("port %d" % port)
    say("PORT 12a")
    say("PORT 70000")
elif mode == "late":
    say("INFO editor starting")
    say("PORT 99999")
    say("  PORT  +%d  " % port)
    say("PORT 1")
else:
    say("PORT %d" % port)
if mode in ("none", "bad"):
    time.sleep(3600)
server.serve_forever()
