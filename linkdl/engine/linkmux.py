#!/usr/bin/env python3
"""The link engine: joins a download's picture and sound, recodes the picture
to H.264, keeps the sound alone, or cuts a segment, with ffmpeg.

    linkmux.py OUTPUT INPUT... [--audio] [--h264] [--from S --to E] [--headers FILE]

INPUTs are files, or http(s) addresses read straight from the site (then
FILE holds the site's request headers as a JSON object). Lines on standard
output: "P <fraction>" while it works, "OK <path>" for the finished file,
"ERR <text>" when it could not; the exit code is 0 or 1.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

# A header never carries a line break into ffmpeg's header block.
_TOKEN = re.compile(r"^[!#$%&'*+.^_`|~0-9A-Za-z-]+$")


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(text):
    say("ERR " + " ".join(str(text).split()))
    sys.exit(1)


def parse_args(argv):
    opts = {"audio": False, "h264": False, "from": None, "to": None, "headers": None}
    rest = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--audio":
            opts["audio"] = True
        elif a == "--h264":
            opts["h264"] = True
        elif a in ("--from", "--to", "--headers"):
            if i + 1 >= len(argv):
                fail("нет значения для " + a)
            opts[a[2:]] = argv[i + 1]
            i += 1
        else:
            rest.append(a)
        i += 1
    if len(rest) < 2:
        fail("нужны выход и хотя бы один вход")
    for key in ("from", "to"):
        if opts[key] is not None:
            try:
                opts[key] = float(opts[key])
            except ValueError:
                fail("не число: " + opts[key])
    return rest[0], rest[1:], opts


def is_address(s):
    return s.startswith("http://") or s.startswith("https://")


def header_block(path):
    if not path:
        return None, None
    try:
        with open(path, encoding="utf-8") as f:
            headers = json.load(f)
    except (OSError, ValueError) as e:
        fail("заголовки не читаются: %s" % e)
    if not isinstance(headers, dict):
        return None, None
    agent, lines = None, []
    for name, value in headers.items():
        if not isinstance(value, str) or not _TOKEN.match(name):
            continue
        if any(c in value for c in "\r\n\0"):
            continue
        low = name.lower()
        if low in ("host", "range", "connection", "accept-encoding", "content-length"):
            continue
        if low == "user-agent":
            agent = value
        else:
            lines.append("%s: %s\r\n" % (name, value))
    return agent, "".join(lines)


def input_args(src, opts, agent, headers):
    args = []
    if is_address(src):
        # An address reads over the web only; nothing it names opens a local file.
        args += ["-protocol_whitelist", "http,https,tcp,tls,crypto"]
        if agent:
            args += ["-user_agent", agent]
        if headers:
            args += ["-headers", headers]
        name = src
    else:
        args += ["-protocol_whitelist", "file"]
        name = "file:" + os.path.abspath(src)
    if opts["from"] is not None and opts["from"] > 0:
        args += ["-ss", "%.3f" % opts["from"]]
    return args + ["-i", name]


def probe(src, agent, headers):
    """(duration, [(kind, codec)]) of an input, as far as ffprobe tells."""
    cmd = ["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams"]
    if is_address(src):
        cmd += ["-protocol_whitelist", "http,https,tcp,tls,crypto"]
        if agent:
            cmd += ["-user_agent", agent]
        if headers:
            cmd += ["-headers", headers]
        cmd.append(src)
    else:
        cmd += ["-protocol_whitelist", "file", "file:" + os.path.abspath(src)]
    try:
        out = subprocess.run(cmd, capture_output=True, timeout=60, check=False).stdout
        info = json.loads(out or b"{}")
    except (OSError, ValueError, subprocess.TimeoutExpired):
        return 0.0, []
    try:
        duration = float(info.get("format", {}).get("duration", 0) or 0)
    except ValueError:
        duration = 0.0
    streams = [(s.get("codec_type", ""), s.get("codec_name", "")) for s in info.get("streams", [])]
    return duration, streams


def main(argv):
    output, inputs, opts = parse_args(argv)
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        fail("нет ffmpeg")
    agent, headers = header_block(opts["headers"])
    cut = opts["from"] is not None and opts["to"] is not None

    facts = [probe(src, agent, headers) for src in inputs]
    whole = max([d for d, _ in facts] + [0.0])
    length = (opts["to"] - max(opts["from"], 0.0)) if cut else whole
    if cut and length <= 0:
        fail("пустой отрезок")

    # The first input with a picture gives the picture, the first with sound the sound.
    video = audio = None
    for i, (_, streams) in enumerate(facts):
        kinds = dict((k, c) for k, c in reversed(streams))
        if video is None and "video" in kinds and not opts["audio"]:
            video = (i, kinds["video"])
        if audio is None and "audio" in kinds:
            audio = (i, kinds["audio"])
    if opts["audio"] and audio is None:
        fail("нет звука")
    if not opts["audio"] and video is None:
        fail("нет картинки")

    cmd = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    for src in inputs:
        cmd += input_args(src, opts, agent, headers)
    if video is not None:
        cmd += ["-map", "%d:v:0" % video[0]]
    if audio is not None:
        cmd += ["-map", "%d:a:0" % audio[0]]
    if cut:
        cmd += ["-t", "%.3f" % length]
    if video is not None:
        if opts["h264"] or cut or not video[1] in ("h264",):
            # A cut is exact only when the picture is encoded again.
            cmd += ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"]
        else:
            cmd += ["-c:v", "copy"]
    else:
        cmd += ["-vn"]
    if audio is not None:
        if audio[1] == "aac" and not cut:
            cmd += ["-c:a", "copy"]
        else:
            cmd += ["-c:a", "aac", "-b:a", "192k"]
    cmd += ["-sn", "-dn", "-map_metadata", "-1", "-movflags", "+faststart"]
    part = output + ".part"
    cmd += ["-f", "ipod" if opts["audio"] else "mp4", "-progress", "pipe:1", "-nostats", part]

    try:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                encoding="utf-8", errors="replace")
    except OSError as e:
        fail(e)
    say("P 0")
    last = 0.0
    for line in proc.stdout:
        key, _, value = line.strip().partition("=")
        if key in ("out_time_us", "out_time_ms") and length > 0:
            try:
                done = int(value) / 1e6
            except ValueError:
                continue
            now = time.monotonic()
            if now - last >= 0.2:
                last = now
                say("P %.4f" % min(max(done / length, 0.0), 1.0))
        elif key == "progress":
            # Also a sign of life while the position stands still.
            if value == "end":
                say("P 1")
    err = proc.stderr.read()
    code = proc.wait()
    if code != 0 or not os.path.isfile(part):
        try:
            os.remove(part)
        except OSError:
            pass
        lines = [l for l in err.splitlines() if l.strip()]
        fail(lines[-1] if lines else "ffmpeg вышел с кодом %d" % code)
    os.replace(part, output)
    say("OK " + output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
