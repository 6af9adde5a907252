#!/usr/bin/env python3
"""A stand-in for the helper program's music fitting engine in tests.

"music fit <project dir>" reads music/plan.json and writes what the program
reads after a fit: one short WAV per section with a file (music/clips/),
music/clips.tsv, music/preview.json (mix and music WAVs) and
music/voice_wave.json, printing PROGRESS lines and DONE.

Every run appends its arguments, the PYTHON* variables and plan.json (one
line each, then "--") to $CV_FAKE_MUSIC_LOG when that is set; its pid goes
to $CV_FAKE_MUSIC_PID. Knob CV_FAKE_MUSIC_MODE (unset: a normal fit):
  err_then_done  ERR <code>, then DONE        done_then_err  DONE, then ERR late <text>
  silent         exits without a line          progress       PROGRESS lines 0.5, 1.7, x
  tick           a PROGRESS line a second, for ever
  hang           no output, for ever
  err            ERR $CV_FAKE_MUSIC_ERR (default "boom something broke")
"""
import json
import os
import struct
import sys
import time
import wave


def log(args, plan_text):
    path = os.environ.get("CV_FAKE_MUSIC_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        for a in args:
            f.write(a + "\n")
        for k in ("PYTHONUTF8", "PYTHONIOENCODING"):
            f.write("%s=%s\n" % (k, os.environ.get(k, "unset")))
        f.write(plan_text.replace("\n", " ") + "\n--\n")


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def write_wav(path, seconds, freq=440):
    rate = 8000
    frames = max(1, int(min(seconds, 2.0) * rate))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", (i * freq // 8) % 2000 - 1000) for i in range(frames)))


def main():
    args = sys.argv[1:]
    pid_file = os.environ.get("CV_FAKE_MUSIC_PID")
    if pid_file:
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
    if args[:2] != ["music", "fit"] or len(args) < 3:
        say("ERR mode unknown music mode")
        return 2
    project = args[2]
    music = os.path.join(project, "music")
    plan_path = os.path.join(music, "plan.json")
    try:
        with open(plan_path, encoding="utf-8") as f:
            plan_text = f.read()
        plan = json.loads(plan_text)
    except (OSError, ValueError) as e:
        log(args, "")
        say("ERR no_plan %s" % e)
        return 1
    log(args, plan_text)
    mode = os.environ.get("CV_FAKE_MUSIC_MODE", "")
    if mode == "silent":
        return 0
    if mode == "hang":
        while True:
            time.sleep(1)
    if mode == "tick":
        while True:
            say("PROGRESS fit 0.5")
            time.sleep(1)
    if mode == "progress":
        say("PROGRESS fit 0.5")
        say("PROGRESS fit 1.7")
        say("PROGRESS fit x")
    if mode == "err":
        say("ERR " + os.environ.get("CV_FAKE_MUSIC_ERR", "boom something broke"))
        return 1
    if mode == "err_then_done":
        say("ERR mixfail")
        say("DONE")
        return 0

    clips_dir = os.path.join(music, "clips")
    os.makedirs(clips_dir, exist_ok=True)
    rows = []
    for i, s in enumerate(plan.get("sections") or []):
        if not s.get("file"):
            continue
        start = float(s.get("from") or 0)
        length = float(s.get("to") or 0) - start
        clip = os.path.join(clips_dir, "%02d.wav" % (i + 1))
        write_wav(clip, length)
        rows.append("%s\t%s\t%s\t%d\t0\tМузыка" % (clip, start, length, i + 1))
        say("PROGRESS fit %.3f" % ((i + 1) / max(1, len(plan["sections"]))))
    with open(os.path.join(music, "clips.tsv"), "w", encoding="utf-8") as f:
        f.write("path\tstart\tlen\tn\tin\ttrack\n" + "".join(r + "\n" for r in rows))
    mix = os.path.join(music, "preview_mix.wav")
    alone = os.path.join(music, "preview_music.wav")
    write_wav(mix, 1.0, 330)
    write_wav(alone, 1.0, 550)
    with open(os.path.join(music, "preview.json"), "w", encoding="utf-8") as f:
        json.dump({"file": mix, "music": alone, "voice": plan.get("voice_src") is not None}, f)
    with open(os.path.join(music, "voice_wave.json"), "w", encoding="utf-8") as f:
        json.dump({"rate": 10, "peaks": [0, 0.4, 0.9, 0.3, 0]}, f)
    say("DONE")
    if mode == "done_then_err":
        say("ERR late came after done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
