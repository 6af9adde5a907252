#!/usr/bin/env python3
"""A stand-in for the helper program's search service ("lbhelper serve").

Speaks the service's JSON lines: one request per line on standard input,
one reply (with the request's id) or progress event per line on standard
output. It keeps reading its input during a long index run (pause, resume
and cancel reach the run while it goes) and exits when its input closes.

Its "index" is a JSON file per library under $CS_DATA/cache/sfx: every
audio file below the roots with a made-up entry. Searches score files by
the words of their names against the text (and the expansion's phrases);
there is no learned model.

Knobs (environment; empty or unset: off):
  CV_FAKE_AI_LOG=<file>          every request line as received, and one
                                 "ENV <json>" line at start
  CV_FAKE_AI_PID=<file>          the service's pid
  CV_FAKE_AI_DELAY=<cmd>:<ms>    that kind waits before it answers
  CV_FAKE_AI_FAIL=<cmd>:<text>   that kind answers ok false with the text
  CV_FAKE_AI_NO_OK=<cmd>         that kind answers {} (no "ok", no "error")
  CV_FAKE_AI_DEAF=<cmd>          after answering that kind the service closes
                                 its input and hangs (writes to it fail)
  CV_FAKE_AI_CRASH=<text>        a search for exactly that text ends the
                                 service before it answers
  CV_FAKE_AI_BAD_LINES=1         before every reply: a blank line, text, a
                                 JSON array, ids that are negative,
                                 fractional or text, and invalid UTF-8
  CV_FAKE_AI_FILE_MS=<ms>        time an index run spends per file
  CV_FAKE_AI_HOLD=<file>         an index run waits while that file exists
"""
import json
import os
import re
import sys
import threading
import time

AUDIO = {".wav", ".mp3", ".flac", ".ogg", ".m4a", ".aif", ".aiff", ".opus"}
KINDS = ["whoosh", "impact", "riser", "drone", "click", "ambience", "hit", "swish"]

out_lock = threading.Lock()
state_lock = threading.Lock()
paused = threading.Event()  # set while paused
cancel = threading.Event()
index_lock = threading.Lock()  # one index run at a time


def knob(name):
    return os.environ.get(name, "")


def knob_for(name, cmd):
    v = knob(name)
    if v.startswith(cmd + ":"):
        return v[len(cmd) + 1:]
    return None


def write(obj):
    line = json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n"
    with out_lock:
        if knob("CV_FAKE_AI_BAD_LINES") and "id" in obj:
            sys.stdout.buffer.write(b"\n")
            sys.stdout.buffer.write(b"not json at all\n")
            sys.stdout.buffer.write(b"[1,2,3]\n")
            for bad in ('-1', '1.5', '"%s"' % obj["id"]):
                sys.stdout.buffer.write(('{"id":%s,"ok":true,"bad":1}\n' % bad).encode())
            sys.stdout.buffer.write(b'{"id":' + str(obj["id"]).encode() + b',"ok":true,"x":"\xff\xfe"}\n')
        sys.stdout.buffer.write(line.encode("utf-8"))
        sys.stdout.buffer.flush()


def cache_dir():
    d = os.path.join(os.environ.get("CS_DATA", "."), "cache", "sfx")
    os.makedirs(d, exist_ok=True)
    return d


def index_file(music):
    return os.path.join(cache_dir(), "music_index.json" if music else "index.json")


def read_index(music):
    try:
        with open(index_file(music), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write_index(music, entries):
    p = index_file(music)
    with open(p + ".tmp", "w", encoding="utf-8") as f:
        json.dump(entries, f, ensure_ascii=False)
    os.replace(p + ".tmp", p)


def audio_files(root):
    found = []
    for base, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in AUDIO:
                found.append(os.path.join(base, name))
    return found


def words(text):
    return [w for w in re.split(r"[^\w]+", text.lower()) if w and not w.isdigit()]


def name_words(path):
    return words(os.path.splitext(os.path.basename(path))[0])


def entry_for(path, music):
    ws = name_words(path)
    size = os.path.getsize(path) if os.path.exists(path) else 0
    duration = round(size / 176400.0, 3)
    if music:
        return [path, duration, ["calm"], ["ambient"], 120, 0.5, ["piano"]]
    kind = next((k for k in KINDS if k in ws), "other")
    return [path, duration, 0.0, -20.0, kind, 0.1]


def score(query_words, path):
    ws = set(name_words(path))
    if not query_words or not ws:
        return 0.0
    hits = sum(1 for w in query_words if w in ws)
    return round(hits / len(set(query_words)), 4)


def ranked(entries, query_words, limit, leave_out=None):
    rows = [[p, score(query_words, p)] for p in entries if p != leave_out]
    rows.sort(key=lambda r: (-r[1], r[0]))
    return rows[:limit]


def under(path, roots):
    return any(path == r or path.startswith(r.rstrip("/") + "/") for r in roots)


def do_index(req, music):
    roots = req.get("roots") or []
    only = req.get("only")
    per_file = int(knob("CV_FAKE_AI_FILE_MS") or "0") / 1000.0
    hold = knob("CV_FAKE_AI_HOLD")
    with index_lock:
        cancel.clear()
        files = []
        for r in roots:
            files.extend(audio_files(r))
        if only is not None:
            files = [f for f in files if f in set(only)]
        entries = read_index(music)
        total = len(files)
        write({"ev": "progress", "done": 0, "total": total})
        for i, path in enumerate(files):
            while (paused.is_set() or (hold and os.path.exists(hold))) and not cancel.is_set():
                time.sleep(0.02)
            if cancel.is_set():
                write_index(music, entries)
                return {"ok": False, "error": "cancelled"}
            if per_file:
                time.sleep(per_file)
            entries[path] = entry_for(path, music)
            write({"ev": "progress", "done": i + 1, "total": total})
        write_index(music, entries)
        return {"ok": True, "indexed": total}


def do_load(req, music):
    roots = req.get("roots") or []
    entries = read_index(music)
    items = [e for p, e in sorted(entries.items()) if under(p, roots)]
    root_rows = []
    for r in roots:
        files = audio_files(r) if os.path.isdir(r) else []
        done = sum(1 for f in files if f in entries)
        root_rows.append([r, len(files), done])
    return {"ok": True, "items": items, "roots": root_rows}


def handle(req):
    cmd = req.get("cmd")
    rid = req.get("id")
    delay = knob_for("CV_FAKE_AI_DELAY", cmd or "")
    if delay:
        time.sleep(int(delay) / 1000.0)
    failure = knob_for("CV_FAKE_AI_FAIL", cmd or "")
    if failure is not None:
        reply = {"ok": False, "error": failure}
    elif knob("CV_FAKE_AI_NO_OK") == cmd:
        reply = {}
    elif cmd in ("index", "music_index"):
        reply = do_index(req, cmd == "music_index")
    elif cmd in ("load", "music_load"):
        reply = do_load(req, cmd == "music_load")
    elif cmd in ("search", "music_search"):
        text = req.get("text", "")
        if knob("CV_FAKE_AI_CRASH") and text == knob("CV_FAKE_AI_CRASH"):
            os._exit(3)
        qw = words(text)
        qx = req.get("qx")
        if isinstance(qx, dict):
            for phrase in qx.get("en", []):
                qw.extend(words(phrase))
        reply = {"ok": True, "items": ranked(read_index(cmd == "music_search"), qw, req.get("limit", 0))}
    elif cmd in ("similar", "music_similar"):
        path = req.get("path", "")
        entries = read_index(cmd == "music_similar")
        items = ranked(entries, name_words(path), req.get("limit", 0), leave_out=path)
        reply = {"ok": True, "items": items}
    elif cmd == "names":
        items = {}
        for p in req.get("paths", []):
            ws = name_words(p)
            parent = name_words(os.path.dirname(p))
            if ws or parent:
                items[p] = [[" ".join((parent[-1:] + ws[:2])).title(), 0.5]]
        reply = {"ok": True, "items": items}
    elif cmd == "forget":
        music = bool(req.get("music"))
        with state_lock:
            entries = read_index(music)
            gone = entries.pop(req.get("path", ""), None) is not None
            write_index(music, entries)
        reply = {"ok": True, "forgot": gone}
    elif cmd == "pause":
        paused.set()
        reply = {"ok": True}
    elif cmd == "resume":
        paused.clear()
        reply = {"ok": True}
    elif cmd == "cancel":
        cancel.set()
        reply = {"ok": True}
    else:
        reply = {"ok": False, "error": "unknown request %s" % cmd}
    reply["id"] = rid
    write(reply)


def main():
    log = knob("CV_FAKE_AI_LOG")
    if knob("CV_FAKE_AI_PID"):
        with open(knob("CV_FAKE_AI_PID"), "w") as f:
            f.write(str(os.getpid()))
    names = ["HF_HUB_OFFLINE", "CS_ONNX", "CS_DATA", "PYTHONUTF8", "PYTHONIOENCODING", "CS_THREADS",
             "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"]
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write("ENV " + json.dumps({n: os.environ.get(n) for n in names}) + "\n")
    sys.stderr.write("lbhelper serve: started\n")
    sys.stderr.flush()
    for raw in sys.stdin.buffer:
        text = raw.decode("utf-8", "replace").rstrip("\n")
        if log:
            with open(log, "a", encoding="utf-8") as f:
                f.write(text + "\n")
        try:
            req = json.loads(text)
        except ValueError:
            continue
        if not isinstance(req, dict):
            continue
        if knob("CV_FAKE_AI_DEAF") and req.get("cmd") == knob("CV_FAKE_AI_DEAF"):
            handle(req)
            os.close(0)
            time.sleep(600)
            os._exit(0)
        # Every request on its own thread: a long index run never stops the
        # reading, and quick requests are answered while it goes.
        threading.Thread(target=handle, args=(req,), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
