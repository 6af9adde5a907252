# The Python engines' one way to open a file they are handed: only a regular
# file is opened; a named pipe or a device in its place is refused at once
# instead of holding the engine (the open itself never waits, and a device
# is never opened at all).
#
# In the source tree an engine imports it from this folder; the build joins
# it in front of each engine the program carries (one file each), and the
# line at the end lets the engine's own import find it there.
import errno
import os
import stat
import sys


class NotRegularFile(OSError):
    """The path names something other than a regular file."""

    def __init__(self, path):
        super().__init__(errno.EINVAL, "not a regular file", path)


def open_regular(path, encoding=None):
    """`path` opened for reading (bytes, or text in `encoding`) only when it
    is a regular file; NotRegularFile otherwise, OSError when it cannot be
    opened."""
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise NotRegularFile(path)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        # What was opened may have been swapped in after the look above.
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise NotRegularFile(path)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "r" if encoding else "rb", encoding=encoding)
    except BaseException:
        os.close(fd)
        raise


def is_regular(path):
    """Whether `path` names a regular file (links followed), for paths handed
    on to a tool that would open them itself."""
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except (OSError, ValueError):
        return False


sys.modules.setdefault("regular_file", sys.modules[__name__])
