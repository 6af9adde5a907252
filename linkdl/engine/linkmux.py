#!/usr/bin/env python3
"""The link engine: joins a download's picture and sound, recodes the picture
to H.264, keeps the sound alone, or cuts a segment, with ffmpeg.

    linkmux.py OUTPUT INPUT... [--audio] [--h264] [--from S --to E] [--headers FILE]
               [--duration S]

INPUTs are files, or http(s) addresses read straight from the site (then
FILE holds the site's request headers as a JSON object); S of --duration is
the length the probe found, for inputs whose own header has none (fragments
fetched as they are). Lines on standard output: "P <fraction>" while it
works, "T <seconds>" when the whole length is unknown (so a long recode
still shows it is alive), "OK <path>" for the finished file, "ERR <text>"
when it could not; the exit code is 0 or 1.
"""
import os
import select
import sys
import time

# The one regular-file open of the engines (core/py/regular_file.py): joined
# in front of the carried copy, imported from the source tree.
if "regular_file" not in sys.modules:
    sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "py"))
from regular_file import open_regular  # noqa: E402

# Only modules that cost next to nothing to import: the engine's start is
# time the user waits for before ffmpeg even begins, so ffmpeg is started
# with os.posix_spawn and read with poll instead of subprocess and a thread.

# A header never carries a line break into ffmpeg's header block.
_TOKEN_CHARS = frozenset("!#$%&'*+.^_`|~0123456789"
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-")
# Signals Python ignores, which ffmpeg gets back at their default (Linux numbers).
_SIGPIPE, _SIGXFSZ = 13, 25


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(text):
    say("ERR " + " ".join(str(text).split()))
    sys.exit(1)


def parse_args(argv):
    opts = {"audio": False, "h264": False, "from": None, "to": None, "headers": None,
            "duration": None}
    rest = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--audio":
            opts["audio"] = True
        elif a == "--h264":
            opts["h264"] = True
        elif a in ("--from", "--to", "--headers", "--duration"):
            if i + 1 >= len(argv):
                fail("нет значения для " + a)
            opts[a[2:]] = argv[i + 1]
            i += 1
        else:
            rest.append(a)
        i += 1
    if len(rest) < 2:
        fail("нужны выход и хотя бы один вход")
    for key in ("from", "to", "duration"):
        if opts[key] is not None:
            try:
                opts[key] = float(opts[key])
            except ValueError:
                fail("не число: " + opts[key])
    return rest[0], rest[1:], opts


def is_address(s):
    return s.startswith("http://") or s.startswith("https://")


def is_token(name):
    return isinstance(name, str) and name != "" and all(c in _TOKEN_CHARS for c in name)


def header_block(path):
    """The user agent, the other headers as whole lines, and the site's
    cookies (kept apart: ffmpeg sends its headers on to wherever a redirect
    leads, but a cookie only to its own host)."""
    if not path:
        return None, None, []
    import json  # only a cut from the addresses has headers

    try:
        with open_regular(path, encoding="utf-8") as f:
            headers = json.load(f)
    except (OSError, ValueError) as e:
        fail("заголовки не читаются: %s" % e)
    if not isinstance(headers, dict):
        return None, None, []
    agent, lines, cookies = None, [], []
    for name, value in headers.items():
        if not isinstance(value, str) or not is_token(name):
            continue
        if any(c in value for c in "\r\n\0"):
            continue
        low = name.lower()
        if low in ("host", "range", "connection", "accept-encoding", "content-length"):
            continue
        if low == "user-agent":
            agent = value
        elif low == "cookie":
            cookies += [c.strip() for c in value.split(";") if "=" in c and c.strip()]
        else:
            lines.append("%s: %s\r\n" % (name, value))
    return agent, "".join(lines), cookies


def address_host(src):
    """The address's host as ffmpeg matches a cookie's domain against it:
    with its port when the address names one."""
    from urllib.parse import urlsplit  # only a cut from the addresses has a host

    try:
        host = urlsplit(src).netloc.rpartition("@")[2]
    except ValueError:
        return None
    return host if host and all(c.isalnum() or c in ".-:" for c in host) else None


def input_args(src, opts, agent, headers, cookies):
    args = []
    if is_address(src):
        # An address reads over the web only; nothing it names opens a local
        # file. An https one goes through the program's proxy in a tunnel.
        args += ["-protocol_whitelist", "http,https,tcp,tls,crypto,httpproxy"]
        if agent:
            args += ["-user_agent", agent]
        if headers:
            args += ["-headers", headers]
        host = address_host(src)
        if cookies and host:
            # Scoped to the address's host, so a redirect elsewhere gets none.
            args += ["-cookies", "\n".join("%s; path=/; domain=%s" % (c, host) for c in cookies)]
        name = src
    else:
        args += ["-protocol_whitelist", "file"]
        name = "file:" + os.path.abspath(src)
    if opts["from"] is not None and opts["from"] > 0:
        args += ["-ss", "%.3f" % opts["from"]]
    return args + ["-i", name]


# Sound that goes into MP4 unchanged, by the extension yt-dlp gave the file.
_AAC_FILES = (".m4a", ".mp4", ".aac", ".m4v", ".mov")


def duration_in(line):
    """Seconds of the first "Duration: H:MM:SS[.ff]" in an ffmpeg log line;
    None when the line has none (or "N/A")."""
    at = line.find("Duration: ")
    while at >= 0:
        rest = line[at + 10:]
        h, _, rest = rest.partition(":")
        m, _, rest = rest.partition(":")
        sec = rest[:2]
        frac = ""
        if rest[2:3] == ".":
            i = 3
            while i < len(rest) and rest[i].isdigit() and rest[i].isascii():
                i += 1
            if i > 3:
                frac = rest[2:i]
        digits = (h, m, sec)
        if (h and len(m) == 2 and len(sec) == 2
                and all(d.isascii() and d.isdigit() for d in digits)):
            return int(h) * 3600 + int(m) * 60 + float(sec + frac)
        at = line.find("Duration: ", at + 1)
    return None


def out_seconds(key, value):
    """The seconds written so far from a -progress field; None for "N/A"."""
    try:
        if key == "out_time_us":
            return int(value) / 1e6
        h, m, s = value.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)
    except ValueError:
        return None


def which(name):
    for folder in os.environ.get("PATH", "/usr/bin").split(os.pathsep):
        path = os.path.join(folder or ".", name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def main(argv):
    output, inputs, opts = parse_args(argv)
    ffmpeg = which("ffmpeg")
    if not ffmpeg:
        fail("нет ffmpeg")
    agent, headers, cookies = header_block(opts["headers"])
    cut = opts["from"] is not None and opts["to"] is not None
    length = (opts["to"] - max(opts["from"], 0.0)) if cut else 0.0
    if cut and length <= 0:
        fail("пустой отрезок")
    if not cut and opts["duration"] is not None and opts["duration"] > 0:
        length = opts["duration"]

    cmd = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "info", "-y"]
    for src in inputs:
        cmd += input_args(src, opts, agent, headers, cookies)
    # Picture from the first input, sound from the last (the same one when
    # there is one input): the order the downloader hands them over.
    last = len(inputs) - 1
    if opts["audio"]:
        cmd += ["-map", "%d:a:0" % last, "-vn"]
    else:
        cmd += ["-map", "0:v:0", "-map", "%d:a:0?" % last]
    if cut:
        cmd += ["-t", "%.3f" % length]
    if not opts["audio"]:
        if opts["h264"] or cut:
            # A cut is exact only when the picture is encoded again.
            cmd += ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"]
        else:
            cmd += ["-c:v", "copy"]
        if cut:
            # Seeking into fragments may drop the frame that is on screen at the
            # cut's start; at a constant rate the picture holds every frame from
            # 0 to the cut's end, as long as the sound.
            cmd += ["-fps_mode", "cfr"]
    sound_src = inputs[last]
    if not cut and not is_address(sound_src) and sound_src.lower().endswith(_AAC_FILES):
        cmd += ["-c:a", "copy"]
    else:
        cmd += ["-c:a", "aac", "-b:a", "192k"]
    # The index stays at the end: moving it to the front would read and write
    # the whole file once more, and an editor (or a player asking for byte
    # ranges) finds it there as well.
    cmd += ["-sn", "-dn", "-map_metadata", "-1"]
    part = output + ".part"
    cmd += ["-f", "ipod" if opts["audio"] else "mp4", "-progress", "pipe:1", "-nostats", part]

    try:
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        pid = os.posix_spawn(ffmpeg, cmd, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, out_w, 1),
                                           (os.POSIX_SPAWN_DUP2, err_w, 2)],
                             setsigdef=(_SIGPIPE, _SIGXFSZ))
    except OSError as e:
        fail(e)
    os.close(out_w)
    os.close(err_w)
    say("P 0")
    tail = []
    total = length
    shown = 0.0
    reached = -1.0

    def on_error_line(line):
        nonlocal total
        line = line.rstrip()
        if total <= 0:
            d = duration_in(line)
            if d is not None:
                total = d
        if line.strip():
            tail.append(line)
            del tail[:-40]

    def on_progress_line(line):
        nonlocal shown, reached
        key, _, value = line.strip().partition("=")
        if key in ("out_time_us", "out_time"):
            done = out_seconds(key, value)
            # Only time that moves on is a sign of life: a stalled input stays silent.
            if done is None or done <= reached:
                return
            reached = done
            now = time.monotonic()
            if now - shown >= 0.2:
                shown = now
                if total > 0:
                    say("P %.4f" % min(max(done / total, 0.0), 1.0))
                else:
                    say("T %.3f" % done)
        elif key == "progress" and value == "end":
            say("P 1")

    # Both pipes in one loop; the log first when both have lines, so a
    # length from it is known before the progress it scales.
    handlers = {err_r: on_error_line, out_r: on_progress_line}
    pending = {err_r: b"", out_r: b""}
    poller = select.poll()
    for fd in handlers:
        poller.register(fd, select.POLLIN)
    while handlers:
        ready = [fd for fd, _ in poller.poll() if fd in handlers]
        ready.sort(key=lambda fd: fd != err_r)
        for fd in ready:
            chunk = os.read(fd, 65536)
            if chunk:
                *lines, pending[fd] = (pending[fd] + chunk).split(b"\n")
            else:
                lines = [pending[fd]]
            for raw in lines:
                # Line ends as a text pipe reads them: "\n", "\r\n" or a lone "\r".
                text = raw.decode("utf-8", "replace")
                if text.endswith("\r"):
                    text = text[:-1]
                for piece in text.split("\r"):
                    handlers[fd](piece)
            if not chunk:
                poller.unregister(fd)
                os.close(fd)
                del handlers[fd]
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if code != 0 or not os.path.isfile(part):
        try:
            os.remove(part)
        except OSError:
            pass
        errors = [l for l in tail if "rror" in l or "Invalid" in l or "matches no streams" in l]
        fail((errors or tail or ["ffmpeg вышел с кодом %d" % code])[-1])
    os.replace(part, output)
    say("OK " + output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
