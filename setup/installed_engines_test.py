#!/usr/bin/env python3
"""The installed program works without the build folder.

Installs through the installer's page into a sandbox HOME, hides the build
folder (a private mount namespace with an empty read-only tmpfs over it),
starts the installed program headless and runs one job of each engine it
carries from the installed copy.

    installed_engines_test.py <corvanta_setup> <build folder> <fake_service> <fake_download_host>

Needs root for the mount namespace; answers 77 (skipped) without it.
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

SKIP = 77
setup, build, fake_service, download_host = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)


def fail(why):
    sys.exit(f"installed_engines_test: {why}")


def wait_for(what, check, seconds=120):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        got = check()
        if got:
            return got
        time.sleep(0.1)
    fail(f"gave up waiting for {what}")


# --- outside: copy what the test runs out of the build, then hide it -------
if os.environ.get("CV_BUILD_HIDDEN") != "1":
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("installed_engines_test: skipped (needs root for a mount namespace)")
        sys.exit(SKIP)
    tmp = tempfile.mkdtemp(prefix="cv-installed.")
    try:
        for f in (setup, fake_service, download_host):
            shutil.copy2(f, tmp)
        env = dict(os.environ, CV_BUILD_HIDDEN="1", CV_INSTALLED_TMP=tmp)
        code = subprocess.call(
            ["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
             os.path.join(tmp, os.path.basename(setup)), os.path.abspath(build),
             os.path.join(tmp, os.path.basename(fake_service)),
             os.path.join(tmp, os.path.basename(download_host))], env=env, cwd=tmp)
    finally:
        if not os.environ.get("KEEP"):
            shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(code)

# --- inside the namespace ----------------------------------------------------
tmp = os.environ["CV_INSTALLED_TMP"]
subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=16k,mode=0555", "cv-hidden-build", build], check=True)
if os.listdir(build):
    fail(f"{build} is still visible")
# The source tree's ONNX engines and runtime too: the installed copy's own.
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
onnx_source = os.path.join(source, "onnx")
subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=16k,mode=0555", "cv-hidden-onnx", onnx_source], check=True)

home = os.path.join(tmp, "home")
env = dict(os.environ)
for k in ("DISPLAY", "WAYLAND_DISPLAY", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "CV_SETUP_TEST",
          "CV_BINARY_DIR", "CV_SOURCE_DIR", "CV_BUILD_HIDDEN", "CV_INSTALLED_TMP"):
    env.pop(k, None)
# No developer engine either: only what the installed copy carries.
for k in list(env):
    if k.startswith(("CV_CUTOUT", "CV_SUBS", "CV_FOOT", "CV_LINK", "CV_COLOR", "CV_EMOJI", "CV_ANIM")):
        env.pop(k)
env.update(HOME=home, TMPDIR=os.path.join(tmp, "tmp"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
           XDG_DATA_HOME=os.path.join(home, ".local", "share"))
for d in (home, env["TMPDIR"]):
    os.makedirs(d, exist_ok=True)
install_dir = os.path.join(home, "Apps", "Corvanta Studio")
procs = []


def start(argv, **kw):
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    procs.append(p)
    return p


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class Page:
    """A page server's commands, as the page calls them."""

    def __init__(self, info_path):
        info = wait_for(info_path, lambda: read_json(info_path))
        self.port, self.secret = info["port"], info["secret"]

    def call(self, cmd, args=None, timeout=300):
        body = json.dumps({"cmd": cmd, "args": args or {}, "window": "main"}).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/__ipc/invoke", data=body,
                                     headers={"X-CV-Secret": self.secret, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            reply = json.load(r)
        if not reply.get("ok"):
            fail(f"{cmd}: {reply}")
        return reply.get("value")


def png(w, h, rgba_of):
    """A PNG of w x h pixels, rgba_of(x, y) giving each."""
    rows = b"".join(b"\0" + b"".join(bytes(rgba_of(x, y)) for x in range(w)) for y in range(h))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ffprobe(path, entries):
    return subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                           "-of", "csv=p=0", path], capture_output=True, text=True).stdout.strip()


try:
    # The fake web service: the emoji packs come from it.
    port_file = os.path.join(tmp, "service.port")
    start([fake_service, "--port-file", port_file])
    env["CV_API_BASE"] = "http://127.0.0.1:" + wait_for("the fake service", lambda: open(port_file).read().strip()
                                                      if os.path.exists(port_file) and os.path.getsize(port_file) else None)

    # The fake download host: a DASH clip (picture and sound apart, so the
    # program's own link engine joins them) on a site with no tool releases,
    # so the program takes Debian's yt-dlp.
    site = os.path.join(tmp, "site")
    os.makedirs(site)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=3",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-map", "0:v", "-map", "1:a",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-b:a", "64k",
                    "-f", "dash", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0",
                    "-adaptation_sets", "id=0,streams=0 id=1,streams=1", "clip.mpd"], cwd=site, check=True)
    with open(os.path.join(site, "clip.mpd")) as f:
        mpd = f.read().replace('frameRate="25/1"', 'frameRate="25"')
    with open(os.path.join(site, "clip.mpd"), "w") as f:
        f.write(mpd)
    host = subprocess.Popen([download_host, "--root", site], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    procs.append(host)
    first = host.stdout.readline()
    if not first.startswith("port "):
        fail(f"the fake download host said {first!r}")
    host_base = "http://127.0.0.1:" + first.split()[1]
    env["CV_LINK_RELEASE_BASE"] = host_base

    # Install through the installer's page.
    installer = start([setup])
    page = Page(os.path.join(env["XDG_CONFIG_HOME"], "com.dravell.corvantastudio.setup", "webview.json"))
    page.call("install", {"dir": install_dir})
    registry = os.path.join(env["XDG_CONFIG_HOME"], "corvanta", "registry.ini")
    wait_for("the registration", lambda: os.path.exists(registry) and "NoRepair=dword:1" in open(registry).read())
    installer.terminate()
    installer.wait()
    for engine in ("corvanta_cutout_engine", "corvanta_subs_engine"):
        if not os.access(os.path.join(install_dir, engine), os.X_OK):
            fail(f"{engine} is not installed beside the program")

    # Signed in: the service picks music for accounts only.
    config_dir = os.path.join(env["XDG_CONFIG_HOME"], "com.dravell.corvantastudio")
    os.makedirs(config_dir, exist_ok=True)
    with open(os.path.join(config_dir, "config.json"), "w") as f:
        json.dump({"ui_flags": {"intro_v2_seen": True}, "license_token": "tok-editor-0001",
                   "user_email": "editor@example.com", "nickname": "Editor"}, f)
    program = start([os.path.join(install_dir, "corvanta_studio")], cwd=install_dir)
    app = Page(os.path.join(env["XDG_CONFIG_HOME"], "com.dravell.corvantastudio", "webview.json"))
    work = os.path.join(tmp, "work")
    os.makedirs(work)
    done = []

    # Cut-out: the own engine, with no model file.
    state = app.call("cutout_state")
    if not (state["engine"] and state["own"]) or state["model"]:
        fail(f"cutout_state: {state}")
    picture = os.path.join(work, "subject.png")
    with open(picture, "wb") as f:
        f.write(png(120, 80, lambda x, y: (200, 40, 40, 255) if 30 <= x < 90 and 20 <= y < 60 else (240, 240, 240, 255)))
    cut = app.call("cutout_run", {"path": picture})
    if cut["bbox"] != [30, 20, 90, 60]:
        fail(f"cutout_run: {cut}")
    done.append("cut-out")

    # The learned cut-out: the installed engine runs a matting model on the
    # installed ONNX runtime. The tiny model's 8x8 mask, brought back to the
    # picture, rounds the box's corners, which the border's colour never does.
    models = os.path.join(env["XDG_DATA_HOME"], "Corvanta", "Lumbrook", "Studio", "models")
    os.makedirs(models, exist_ok=True)
    subprocess.run(["/usr/bin/python3", os.path.join(source, "cutout", "testdata", "models.py"), "make",
                    os.path.join(models, "cutout_birefnet.onnx"), "inverse"], check=True)
    learned = os.path.join(work, "subject_learned.png")
    shutil.copy(picture, learned)
    cut = app.call("cutout_run", {"path": learned})
    if not isinstance(cut, dict) or cut.get("bbox") != [30, 20, 90, 60]:
        fail(f"learned cutout_run: {cut}")
    alpha = subprocess.run(["/usr/bin/python3", "-c", "import sys; from PIL import Image; "
                            "a = Image.open(sys.argv[1]).getchannel('A'); "
                            "print(a.getpixel((60, 40)), a.getpixel((30, 20)))", cut["cut"]],
                           capture_output=True, text=True, check=True).stdout.split()
    centre, corner = int(alpha[0]), int(alpha[1])
    if centre != 255 or corner >= 128:
        fail(f"learned cut-out alpha: centre {centre}, corner {corner}")
    done.append("learned cut-out")

    # AI sound search: the installed copy's own engine (onnx/aisearch_serve.mjs
    # on the installed runtime) indexes two sounds with a small model set and
    # finds the one a word points at.
    subprocess.run(["/usr/bin/python3", os.path.join(source, "aisearch", "testdata", "clap_models.py"), "make",
                    models], check=True)
    sounds = os.path.join(work, "sounds")
    os.makedirs(sounds, exist_ok=True)
    for name, src in (("dog.wav", "sine=frequency=300:duration=1.5:sample_rate=16000"),
                      ("rain.wav", "anoisesrc=d=2.5:c=white:r=16000,highpass=f=3000")):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", src,
                        os.path.join(sounds, name)], check=True)
    if app.call("sfx_ai_available") is not True:
        fail("sfx_ai_available is not true with the own engine and a model set")
    indexed = app.call("sfx_ai_index", {"roots": [sounds]})
    if indexed.get("embedded") != 2:
        fail(f"sfx_ai_index: {indexed}")
    found = app.call("sfx_ai_search", {"text": "rain", "fast": True})
    items = found.get("items") or []
    if not items or items[0][0] != os.path.join(sounds, "rain.wav"):
        fail(f"sfx_ai_search: {found}")
    done.append("AI sound search")

    # Subtitles: the own engine is found, and recognises English speech.
    status = app.call("subs_status")
    if status["engine"] != "ok":
        fail(f"subs_status: {status}")
    wav = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "130", "-w", wav, "one. two. three. four. five."], check=True)
    project = os.path.join(work, "subs")
    os.makedirs(project)
    out = subprocess.run([os.path.join(install_dir, "corvanta_subs_engine"), "subs", "words", wav, project],
                         env=env, capture_output=True, text=True, timeout=600)
    words = read_json(os.path.join(project, "words.json")) or {}
    if out.returncode != 0 or not out.stdout.strip().splitlines()[-1].startswith("DONE") or not words.get("words"):
        fail(f"the subtitle engine: {out.returncode} {out.stdout[-400:]}")
    done.append("subtitles")

    # Colour: the analysis of a still.
    still = os.path.join(work, "still.png")
    subprocess.run(["/usr/bin/python3", os.path.join(source, "testing", "resolve_mock", "still.py"), "make", still,
                    "640", "360", "1.12", "1.0", "0.82"], check=True)
    analysis = app.call("color_analyze", {"path": still})
    if not isinstance(analysis, dict) or not analysis:
        fail(f"color_analyze: {analysis}")
    done.append("colour")

    # Animation: three frames made into a movie with alpha.
    sig = "ainstalled0000001"
    app.call("anim_begin", {"sig": sig, "name": "Logo", "fps": 30, "w": 64, "h": 48})
    for i in range(3):
        data = base64.b64encode(png(16, 16, lambda x, y: (20, 120, 250, 255))).decode()
        app.call("anim_frame", {"sig": sig, "i": i, "x": 10 + i * 8, "y": 8, "data": data})
    movie = app.call("anim_finish", {"sig": sig, "frames": 3})["path"]
    if ffprobe(movie, "stream=codec_name,width,height,pix_fmt") != "prores,64,48,yuva444p12le":
        fail(f"the animation movie: {ffprobe(movie, 'stream=codec_name,width,height,pix_fmt')}")
    done.append("animation")

    # Emoji: a sticker of the service's demo pack rendered.
    app.call("emoji_pack", {"name": "CvDemo"})
    rendered = app.call("emoji_render", {"pack": "CvDemo", "id": "cvsmile01", "name": "smile", "size": 512})
    clip = rendered["path"] if isinstance(rendered, dict) else rendered
    if not clip or not ffprobe(clip, "stream=codec_name").startswith("prores"):
        fail(f"emoji_render: {rendered}")
    done.append("emoji")

    # Footage previews: a clip's poster.
    clip_in = os.path.join(work, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-pix_fmt",
                    "yuv420p", clip_in], check=True)
    app.call("footage_thumbs", {"paths": [clip_in]})

    def poster():
        for root, _, files in os.walk(os.path.join(env["XDG_DATA_HOME"])):
            if os.path.basename(root) == "posters":
                for f in files:
                    if f.endswith(".webp") and os.path.getsize(os.path.join(root, f)) > 0:
                        return os.path.join(root, f)
        return None
    wait_for("the footage poster", poster, 300)
    done.append("footage previews")

    # Link download: probed and fetched by yt-dlp, picture and sound joined by
    # the program's own link engine.
    downloads = os.path.join(work, "downloads")
    app.call("linkdl_set_dir", {"path": downloads})
    probe = app.call("linkdl_probe", {"url": host_base + "/clip.mpd"})
    if not probe.get("qualities"):
        fail(f"linkdl_probe: {probe}")
    item = app.call("linkdl_start", {"key": probe["key"], "opts": {"quality": probe["qualities"][0]["h"], "audio_only": False,
                                                                  "from": None, "to": None, "name": "clip"}})

    def link_done():
        for i in app.call("linkdl_state")["items"]:
            if i["id"] == item["id"] and i["state"] in ("done", "error", "canceled"):
                return i
        return None
    got = wait_for("the link download", link_done, 600)
    streams = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                              got.get("path", "")], capture_output=True, text=True).stdout.split()
    if got["state"] != "done" or streams != ["h264", "aac"]:
        fail(f"the link download: {got} {streams}")
    linkmux = os.path.join(env["XDG_DATA_HOME"], "Corvanta", "Lumbrook", "Studio", "linkdl", "engine", "linkmux.py")
    if not os.path.isfile(linkmux):
        fail("the link engine was not written from the program's own copy")
    done.append("link muxing")

    # Music fitting: a file's project, its words from the own subtitle
    # engine, the service's pick among the user's own tracks, fitted to the
    # project by the program's own engine.
    track = os.path.join(work, "track.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=20",
                    "-ac", "2", track], check=True)
    project_id = app.call("subs_start", {"media": wav, "run": False})
    app.call("music_run", {"id": project_id, "own": [{"id": 1, "path": track, "name": "Track", "folder": work,
                                                       "dur": 20, "tags": "calm"}]})

    def music_done():
        state = app.call("music_state", {"id": project_id})
        return None if state.get("running") else state
    fitted = wait_for("the music job", music_done, 600)
    clips = fitted.get("clips") or []
    if fitted.get("state") != "done" or not clips or not os.path.isfile(clips[0]["path"]):
        fail(f"the music job: {json.dumps(fitted)[:600]}")
    if not subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                           clips[0]["path"]], capture_output=True, text=True).stdout.startswith("pcm_"):
        fail(f"the fitted clip {clips[0]['path']} is no audio")
    done.append("music fitting")

    program.terminate()
    program.wait(timeout=60)
    print("installed_engines_test: ok —", ", ".join(done))
finally:
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()
