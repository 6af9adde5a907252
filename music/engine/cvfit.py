#!/usr/bin/env python3
"""The program's own music fitting engine: "music fit <project dir>".

Reads music/plan.json, cuts each section's track to the section (a short
fade in, a fade out that overlaps the next section; a track shorter than
its section plays again, crossfaded into itself; with the track's bar
lines in the plan the cut starts on a downbeat and ends on a bar line with
its fade, and loops whole bars), sets its loudness to the
plan's music target and lowers it under the voice's phrases by `under` dB,
and writes music/clips/NN.wav, music/clips.tsv, music/preview.json (the
music alone and mixed with the voice: the media file, or for a timeline
the clips that segments.tsv lists, each at its place) and
music/voice_wave.json. Audio goes through the ffmpeg program; numbers
through numpy. Lines: PROGRESS fit <fraction>, DONE, ERR <code> <text>.
"""
import json
import os
import subprocess
import sys
import wave

import numpy as np

# The one regular-file open of the engines (core/py/regular_file.py): joined
# in front of the carried copy, imported from the source tree.
if "regular_file" not in sys.modules:
    sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "py"))
from regular_file import is_regular, open_regular  # noqa: E402

RATE = 48000
FADE_IN = 0.05
XFADE = 1.0
LOOP_XFADE = 1.0


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def decode(path, start=0.0, length=None):
    # ffmpeg would wait on a named pipe for a writer that never comes.
    if not is_regular(path):
        return np.zeros((0, 2))
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-ss", "%.3f" % max(start, 0), "-i", path]
    if length is not None:
        cmd += ["-t", "%.3f" % max(length, 0.01)]
    cmd += ["-ac", "2", "-ar", str(RATE), "-f", "f32le", "-"]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    return np.frombuffer(out, dtype="<f4").reshape(-1, 2).astype(np.float64)


def write_wav(path, x):
    pcm = (np.clip(x, -1.0, 1.0 - 1.0 / 32768) * 32768.0).round().astype("<i2")
    tmp = path + ".part"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, path)


def rms_db(x):
    if len(x) == 0:
        return -120.0
    return 20 * np.log10(max(np.sqrt(np.mean(x * x)), 1e-6))


def speech_db(x):
    """Loudness of the stretches that sound: a timeline's voice is mostly
    silence between its clips, which would make it loud past clipping."""
    step = RATE // 10
    blocks = [x[k:k + step] for k in range(0, len(x), step)]
    sounding = [b for b in blocks if rms_db(b) > -50]
    return rms_db(np.concatenate(sounding)) if sounding else rms_db(x)


def looped(x, samples):
    """`x` as long as `samples`: cut, or played again from its start with an
    equal-power crossfade (a quarter of the track at most) at each seam."""
    if len(x) >= samples:
        return x[:samples]
    xf = int(min(LOOP_XFADE, len(x) / RATE / 4) * RATE)
    out = np.zeros((samples + len(x), x.shape[1]))
    out[:len(x)] = x
    pos = len(x)
    ramp = np.linspace(0.0, np.pi / 2, xf)[:, None]
    while pos < samples:
        if xf:
            seam = slice(pos - xf, pos)
            out[seam] = out[seam] * np.cos(ramp) + x[:xf] * np.sin(ramp)
        out[pos:pos + len(x) - xf] = x[xf:]
        pos += len(x) - xf
    return out[:samples]


def bar_cut(bars, section, last):
    """Where a section's cut lies on its track's bar lines (`bars`, the
    downbeats that the program's beat analysis found, seconds): (source
    start, bar loop length or None, clip length, fade-out), or None without
    two distinct bar lines. The cut starts on the first downbeat. A section followed
    by another runs on to the first bar line at least a quarter second past
    its end and fades out over that overlap; the last one ends on the last
    bar line inside it (the whole section when it is shorter than a bar),
    so it never passes its end. A track shorter than the cut loops whole
    bars, from the first downbeat to its last bar line."""
    bars = sorted(float(b) for b in bars or [] if isinstance(b, (int, float)) and b >= 0)
    if len(bars) < 2:
        return None
    src = bars[0]
    offsets = [b - src for b in bars[1:]]
    body = offsets[-1]
    if body < 0.1:
        return None

    def lines():
        # The bar lines after the start, the body looped.
        r = 0
        while True:
            for o in offsets:
                yield r * body + o
            r += 1

    if last:
        length = section
        for t in lines():
            if t > section + 1e-6:
                break
            length = t
        fade = min(2.0, length / 3)
    else:
        length = next(t for t in lines() if t >= section + 0.25)
        fade = length - section
    loop = body if length > body + 1e-6 else None
    return src, loop, length, fade


def within_end(length, fade_out, section, room):
    """A part that runs on past its section, into the next one, stops at the
    end of the whole (`room` seconds after its start, none when not above
    0) and has faded out there: cut off at the end of the picture it would
    stop at full sound."""
    if room <= 0 or length <= room + 1e-6:
        return length, fade_out
    overlap = room - section
    return room, overlap if overlap > 0.05 else min(XFADE, room / 3)


def bar_looped(x, body, samples, xf):
    """`x` (decoded from the first downbeat, `xf` past the body where the
    track has it) played as whole bars: each repeat starts exactly `body`
    samples after the last, the audio after the bar line blended into it."""
    out = np.zeros((samples + body + xf, x.shape[1]))
    part = x[:body]
    tail = x[body:body + xf]
    ramp = np.linspace(0.0, np.pi / 2, len(tail))[:, None]
    pos = 0
    while pos < samples:
        out[pos:pos + len(part)] += part
        if pos and len(tail):
            out[pos:pos + len(tail)] = out[pos:pos + len(tail)] * np.sin(ramp) + tail * np.cos(ramp)
        pos += body
    return out[:samples]


def timeline_voice(segments, samples):
    """The timeline's own voice: each line of segments.tsv (path, in, out,
    at, in seconds) decoded from `in` to `out` and laid at `at`."""
    voice = np.zeros((samples, 2))
    with open_regular(segments, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        parts = line.split("\t")
        if len(parts) < 4 or not parts[0]:
            continue
        try:
            src_in, src_out, at = float(parts[1]), float(parts[2]), float(parts[3])
        except ValueError:
            continue
        if not src_out > src_in or not at * RATE < samples:
            continue
        x = decode(parts[0], src_in, src_out - src_in)[:int(round((src_out - src_in) * RATE))]
        a = int(round(at * RATE))
        if a < 0:
            x, a = x[-a:], 0
        n = min(len(x), samples - a)
        if n > 0:
            voice[a:a + n] += x[:n]
    return voice


def fit(project):
    music = os.path.join(project, "music")
    with open_regular(os.path.join(music, "plan.json"), encoding="utf-8") as f:
        plan = json.load(f)
    sections = plan.get("sections") or []
    phrases = plan.get("phrases") or []
    under = float(plan.get("under") or 12)
    target = float(plan.get("target_music") or -15)
    duration = float(plan.get("duration") or 0) or max([float(s.get("to") or 0) for s in sections] + [0])
    clips_dir = os.path.join(music, "clips")
    os.makedirs(clips_dir, exist_ok=True)
    rows = []
    mix = np.zeros((int(duration * RATE) + 1, 2))
    for i, s in enumerate(sections):
        say("PROGRESS fit %.3f" % (i / max(len(sections), 1)))
        if not s.get("file"):
            continue
        start = float(s.get("from") or 0)
        end = float(s.get("to") or 0)
        last = not any(t.get("file") for t in sections[i + 1:])
        room = duration - start
        on_bars = bar_cut(s.get("bars"), end - start, last)
        if on_bars:
            src, loop, length, fade_out = on_bars
            length, fade_out = within_end(length, fade_out, end - start, room)
            want = loop + LOOP_XFADE if loop else length
            x = decode(s["file"], src, want)
            if len(x) == 0:
                return "ERR decode %s" % os.path.basename(s["file"])
            samples = max(int(round(length * RATE)), 1)
            if loop and len(x) > int(round(loop * RATE)):
                body = int(round(loop * RATE))
                x = bar_looped(x, body, samples, len(x) - body)
            else:
                x = looped(x, samples)
        else:
            length = (end - start) + (0 if last else XFADE)
            length, fade_out = within_end(length, XFADE, end - start, room)
            x = decode(s["file"], 0, length)
            if len(x) == 0:
                return "ERR decode %s" % os.path.basename(s["file"])
            x = looped(x, max(int(round(length * RATE)), 1))
            if last:
                fade_out = min(2.0, len(x) / RATE / 3)
        x *= 10 ** ((target - rms_db(x)) / 20)
        t = np.arange(len(x)) / RATE
        gain = np.minimum(1.0, t / FADE_IN)
        gain = np.minimum(gain, np.clip((len(x) / RATE - t) / fade_out, 0, 1))
        # Under the voice: the music sits `under` dB lower, with 0.3 s ramps.
        duck = np.ones(len(x))
        for p in phrases:
            a = (float(p.get("start") or 0) - start) * RATE
            b = (float(p.get("end") or 0) - start) * RATE
            lo, hi = int(max(a - 0.3 * RATE, 0)), int(min(b + 0.3 * RATE, len(x)))
            if hi > lo:
                idx = np.arange(lo, hi)
                ramp = np.clip(np.minimum(idx - (a - 0.3 * RATE), (b + 0.3 * RATE) - idx) / (0.3 * RATE), 0, 1)
                duck[lo:hi] = np.minimum(duck[lo:hi], 1 - ramp * (1 - 10 ** (-under / 20)))
        x = x * (gain * duck)[:, None]
        clip = os.path.join(clips_dir, "%02d.wav" % (i + 1))
        write_wav(clip, x)
        rows.append("%s\t%.6f\t%.6f\t%d\t0\t" % (clip, start, len(x) / RATE, i + 1))
        at = int(start * RATE)
        n = min(len(x), len(mix) - at)
        if n > 0:
            mix[at:at + n] += x[:n]
    with open(os.path.join(music, "clips.tsv"), "w", encoding="utf-8") as f:
        f.write("".join(r + "\n" for r in rows))
    music_only = os.path.join(music, "preview_music.wav")
    write_wav(music_only, mix)
    voice_src = plan.get("voice_src")
    with_voice = music_only
    peaks = []
    if voice_src and is_regular(voice_src):
        if voice_src.endswith(".tsv"):
            v = timeline_voice(voice_src, len(mix))
        else:
            v = decode(voice_src, 0, duration)
        if len(v) and np.any(v):
            n = min(len(v), len(mix))
            both = mix.copy()
            both[:n] += v[:n] * 10 ** ((float(plan.get("target_voice") or -20) - speech_db(v)) / 20)
            with_voice = os.path.join(music, "preview_mix.wav")
            write_wav(with_voice, both)
            step = RATE // 10
            mono = np.abs(v[:, 0])
            peaks = [round(float(mono[k:k + step].max()), 3) for k in range(0, len(mono), step)]
    with open(os.path.join(music, "preview.json"), "w", encoding="utf-8") as f:
        json.dump({"file": with_voice, "music": music_only, "voice": with_voice != music_only}, f)
    with open(os.path.join(music, "voice_wave.json"), "w", encoding="utf-8") as f:
        json.dump({"rate": 10, "peaks": peaks}, f)
    return "DONE"


def main():
    args = sys.argv[1:]
    if args[:2] != ["music", "fit"] or len(args) < 3:
        say("ERR bad_args usage: music fit <project dir>")
        return 2
    try:
        say(fit(args[2]))
    except (OSError, ValueError, KeyError) as e:
        say("ERR engine %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
