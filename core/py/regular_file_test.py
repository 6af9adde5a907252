#!/usr/bin/env python3
"""The engines' one regular-file open, and the engines that use it.

    regular_file_test.py <source tree> <build folder>

Only regular files open (a named pipe without a writer is refused at once,
as are a device, a folder and a dead link); every carried engine begins
with this very module and defines no open of its own; a carried engine
copied away from both trees still refuses a named pipe.
"""
import os
import shutil
import subprocess
import sys
import tempfile

source, build = sys.argv[1:3]
sys.path.insert(0, os.path.join(source, "core", "py"))
from regular_file import NotRegularFile, is_regular, open_regular  # noqa: E402

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)


tmp = tempfile.mkdtemp(prefix="cv-regular.")
try:
    plain = os.path.join(tmp, "plain.txt")
    with open(plain, "w", encoding="utf-8") as f:
        f.write("päth")
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    dead = os.path.join(tmp, "dead")
    os.symlink(os.path.join(tmp, "missing"), dead)
    alias = os.path.join(tmp, "alias")
    os.symlink(plain, alias)

    with open_regular(plain, encoding="utf-8") as f:
        check("text read", f.read() == "päth")
    with open_regular(alias) as f:
        check("a link to a file reads its bytes", f.read() == "päth".encode())
    for path in (fifo, "/dev/null", tmp):
        try:
            open_regular(path).close()
            check("refused: " + path, False)
        except NotRegularFile as e:
            check("message of " + path, str(e) == "[Errno 22] not a regular file: %r" % path)
    try:
        open_regular(dead)
        check("a dead link is refused", False)
    except NotRegularFile:
        check("a dead link is not there, not irregular", False)
    except FileNotFoundError:
        pass
    check("is_regular", [is_regular(p) for p in (plain, alias, fifo, dead, tmp, "/dev/null", "\0")]
          == [True, True, False, False, False, False, False])

    shared = open(os.path.join(source, "core", "py", "regular_file.py"), encoding="utf-8").read()
    engines = {
        "linkdl/linkmux.py": "linkdl/engine/linkmux.py",
        "music/cvfit.py": "music/engine/cvfit.py",
        "color/cvcolor.py": "color/engine/cvcolor.py",
        "emoji/emojimov.py": "emoji/engine/emojimov.py",
        "emoji/animmov.py": "emoji/engine/animmov.py",
    }
    for carried, own in engines.items():
        text = open(os.path.join(build, "generated", carried), encoding="utf-8").read()
        check(carried + " begins with the shared module", text.startswith(shared))
        check(carried + " has one open only", text.count("def open_regular(") == 1)
        check(own + " defines none", "def open_regular(" not in open(os.path.join(source, own), encoding="utf-8").read())
    check("engine_lines defines none",
          "def open_regular(" not in open(os.path.join(source, "emoji/engine/engine_lines.py"), encoding="utf-8").read())

    # The carried link engine on its own, far from both trees.
    away = os.path.join(tmp, "away")
    os.makedirs(away)
    shutil.copy(os.path.join(build, "generated", "linkdl", "linkmux.py"), away)
    run = subprocess.run(["/usr/bin/python3", "-S", os.path.join(away, "linkmux.py"), os.path.join(tmp, "out.mp4"),
                          plain, "--headers", fifo], capture_output=True, text=True, timeout=120, cwd=away)
    check("the carried copy refuses a pipe: " + run.stdout + run.stderr,
          run.stdout.startswith("ERR ") and "not a regular file" in run.stdout)
finally:
    shutil.rmtree(tmp, ignore_errors=True)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
