#!/usr/bin/env python3
"""The program's build target carries every file its look-ups name.

Reads the modules (module_table<...>("libX.so", ...)) and own engines
(own_engine_program("X", ...)) out of the program's sources, then asks the
build (ninja -t query) what corvanta_program depends on; each named file
must be among those, or a user who builds that target gets a program that
answers "no engine".

    program_target_test.py <source dir> <build dir> <ninja>
"""
import os
import pathlib
import re
import subprocess
import sys

source, build, ninja = map(pathlib.Path, sys.argv[1:4])

LOOKUPS = [
    (re.compile(r'own_engine_program\(\s*"([^"]+)"'), lambda m: m),
    (re.compile(r'module_table<[^>]*>\(\s*"lib([^"]+)\.so"'), lambda m: m),
]
SKIP = {"build", "node_modules", ".git", "testing", "bench"}


def unreadable(error):
    raise error


def sources():
    """The program's own .cpp files. The skipped folders are never walked
    into: other tests make and delete their scratch folders in the build
    folder meanwhile, and a folder that vanished under the walk failed it."""
    for top, dirs, names in os.walk(source, onerror=unreadable):
        rel = pathlib.Path(top).relative_to(source)
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not (rel.parts == () and d == "setup"))
        for name in sorted(names):
            if name.endswith(".cpp") and not name.endswith("_test.cpp"):
                yield pathlib.Path(top) / name, rel / name


wanted = {}
for path, rel in sources():
    text = path.read_text(encoding="utf-8", errors="replace")
    for pattern, name in LOOKUPS:
        for m in pattern.finditer(text):
            wanted.setdefault(name(m.group(1)), str(rel))

if not {"corvanta_cutout_engine", "corvanta_subs_engine"} <= wanted.keys():
    sys.exit(f"program_target_test: the look-ups were not found in {source}: {sorted(wanted)}")


def query(target):
    """The rule that builds `target` and its inputs."""
    out = subprocess.run([str(ninja), "-C", str(build), "-t", "query", target],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"program_target_test: ninja -t query {target}: {out.stdout}{out.stderr}")
    rule, names = None, []
    for line in out.stdout.splitlines():
        if line.startswith("  input: "):
            rule = line.split(":", 1)[1].strip()
        elif line.startswith("  outputs:"):
            break
        elif rule and line.startswith("    "):
            names.append(line.strip().lstrip("| "))
    return rule, names


# A custom target is a chain of phony edges: follow them down to the files
# they name.
seen, files, todo = set(), set(), ["corvanta_program"]
while todo:
    t = todo.pop()
    if t in seen:
        continue
    seen.add(t)
    rule, names = query(t)
    if rule != "phony":
        continue
    for n in names:
        files.add(pathlib.PurePath(n).name)
        todo.append(n)

missing = []
for name, where in sorted(wanted.items()):
    file = name if name.startswith("corvanta_") else f"lib{name}.so"
    if file not in files:
        missing.append(f"{file} (looked up in {where})")
if missing:
    sys.exit("program_target_test: corvanta_program leaves out:\n  " + "\n  ".join(missing))
print(f"program_target_test: ok, {len(wanted)} files")
