# What the emoji and animation engines share: the lines they speak on
# standard output ("P <fraction>", "OK <path>", "ERR <text>"), their command
# line, and the ProRes 4444 encoder their movies go through.
#
# Next to the engines in the source tree it is imported; the build joins it
# in front of each engine it carries (one file each), and the line at the end
# lets the engine's own import find it there.
import errno
import os
import shutil
import stat
import subprocess
import sys


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(text):
    say("ERR " + text)
    sys.exit(1)


def open_regular(path):
    """`path` opened for reading (bytes) only when it is a regular file: a
    named pipe or a device in its place is refused at once instead of holding
    the engine (the open itself never waits)."""
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise OSError(errno.EINVAL, "not a regular file", path)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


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
