# What the emoji and animation engines share: the lines they speak on
# standard output ("P <fraction>", "OK <path>", "ERR <text>"), their command
# line, and the ProRes 4444 encoder their movies go through.
#
# Next to the engines in the source tree it is imported; the build joins it
# in front of each engine it carries (one file each), and the line at the end
# lets the engine's own import find it there.
import os
import shutil
import subprocess
import sys

# The one regular-file open of the engines (core/py/regular_file.py): joined
# in front of the carried copy, imported from the source tree.
if "regular_file" not in sys.modules:
    sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "py"))
from regular_file import open_regular  # noqa: E402,F401 (the engines take it from here)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(text):
    say("ERR " + text)
    sys.exit(1)


def arguments(options, flags=()):
    """Two paths, then `--name value` options (options: name -> the value's
    reader) and bare flags; anything else fails. Answers the two paths and
    the options given."""
    a = sys.argv[1:]
    if len(a) < 2:
        fail("bad arguments")
    given = {}
    i = 2
    while i < len(a):
        if a[i] in options and i + 1 < len(a):
            given[a[i]] = options[a[i]](a[i + 1])
            i += 2
        elif a[i] in flags:
            i += 1
        else:
            fail("bad argument " + a[i])
    return a[0], a[1], given


def ffmpeg():
    exe = shutil.which("ffmpeg")
    if not exe:
        fail("no_engine ffmpeg is missing")
    return exe


def movie_encoder(w, h, fps, tmp, pix_fmt):
    """ffmpeg reading raw frames of `pix_fmt` on its input into a MOV with
    alpha (ProRes 4444) at `tmp`."""
    cmd = [ffmpeg(), "-hide_banner", "-loglevel", "error", "-y",
           "-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", "%dx%d" % (w, h), "-r", str(fps),
           "-i", "-", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
           "-f", "mov", tmp]
    return subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def finish_encoder(enc):
    enc.stdin.close()
    if enc.wait() != 0:
        fail("ffmpeg failed")


def keep_output(tmp, out):
    """The output written under its temporary name takes its own name, when
    there is one that is not empty."""
    if not os.path.isfile(tmp) or os.path.getsize(tmp) == 0:
        fail("no output")
    os.replace(tmp, out)


def drop_partial(tmp):
    if os.path.exists(tmp):
        os.remove(tmp)


sys.modules.setdefault("engine_lines", sys.modules[__name__])
