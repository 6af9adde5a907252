# Corvanta Studio music generation service.
# One JSON request per line on stdin; replies and events, one JSON object per
# line, on stdout. Everything else the libraries print goes to stderr (the log).
import gc
import json
import os
import shutil
import sys
import tempfile
import threading
import time

ACE_ROOT = os.environ.get("CV_ACE_ROOT") or os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, ACE_ROOT)
CHECKPOINTS = os.environ.get("ACESTEP_CHECKPOINTS_DIR") or os.path.join(ACE_ROOT, "checkpoints")

TIERS = {
    "fast": {"dit": "acestep-v15-turbo", "lm": None, "quant": None, "dit_cpu": False, "need": 4},
    "normal": {"dit": "acestep-v15-turbo", "lm": "acestep-5Hz-lm-0.6B", "quant": None,
               "dit_cpu": False, "need": 8},
    "best": {"dit": "acestep-v15-xl-turbo", "lm": "acestep-5Hz-lm-0.6B",
             "quant": "int8_weight_only", "dit_cpu": True, "need": 12},
}

_out_lock = threading.Lock()
_reply = sys.stdout
_tags = {}
_loaded = {"tier": None, "dit": None, "lm": None}


def send(obj):
    line = json.dumps(obj, ensure_ascii=False)
    with _out_lock:
        _reply.write(line + "\n")
        _reply.flush()


def gpu():
    import torch
    if not torch.cuda.is_available():
        return "", 0.0, 0.0
    free, total = torch.cuda.mem_get_info()
    name = torch.cuda.get_device_name(0).replace("NVIDIA GeForce ", "")
    return name, round(total / 2 ** 30, 1), round(free / 2 ** 30, 1)


def tier_installed(tier):
    spec = TIERS[tier]
    folders = [spec["dit"], "vae", "Qwen3-Embedding-0.6B"]
    if spec["lm"]:
        folders.append(spec["lm"])
    for name in folders:
        path = os.path.join(CHECKPOINTS, name)
        if not os.path.isdir(path):
            return False
        if not any(f.endswith(".safetensors") and os.path.isfile(os.path.join(path, f))
                   for f in os.listdir(path)):
            return False
    return True


def probe(req):
    name, total, free = gpu()
    tier = ""
    for t in ("best", "normal", "fast"):
        if TIERS[t]["need"] - 0.5 <= total:
            tier = t
            break
    return {"gpu": name, "vram": total, "free": free, "tier": tier,
            "need": {t: TIERS[t]["need"] for t in ("fast", "normal", "best")},
            "have": {t: tier_installed(t) for t in ("fast", "normal", "best")}}


def unload(req=None):
    _loaded["tier"] = None
    _loaded["dit"] = None
    _loaded["lm"] = None
    gc.collect()
    import torch
    if torch.cuda.is_available():
        torch.cuda.empty_cache()
    return {}


def load(tier, rid):
    if _loaded["tier"] == tier:
        return
    unload()
    if not tier_installed(tier):
        raise RuntimeError("model_missing:" + tier)
    send({"ev": "progress", "id": rid, "tag": _tags.get(rid), "pct": 5, "stage": "load"})
    from acestep.handler import AceStepHandler
    from acestep.llm_inference import LLMHandler
    spec = TIERS[tier]
    _, total, _ = gpu()
    dit = AceStepHandler()
    msg, ok = dit.initialize_service(ACE_ROOT, spec["dit"], "auto",
                                     spec["dit_cpu"] or total < 10, spec["dit_cpu"], spec["quant"])
    if not ok:
        raise RuntimeError("DiT: " + str(msg))
    lm = LLMHandler()
    if spec["lm"]:
        msg, ok = lm.initialize(CHECKPOINTS, spec["lm"], "pt", "auto", True)
        if not ok:
            raise RuntimeError("LM: " + str(msg))
    _loaded.update({"tier": tier, "dit": dit, "lm": lm})


def note_text(req, tier, seed):
    note = {"caption": req.get("caption"), "duration": req.get("duration"), "quality": tier,
            "bpm": req.get("bpm"), "seed": seed, "made": time.strftime("%Y-%m-%d %H:%M")}
    return json.dumps(note, ensure_ascii=False)


def generate(req):
    rid = req.get("id")
    tier = req.get("quality") if req.get("quality") in TIERS else "fast"
    _tags[rid] = req.get("tag")
    started = time.time()
    load(tier, rid)
    from acestep.inference import GenerationParams, GenerationConfig, generate_music
    import torch
    spec = TIERS[tier]
    thinking = spec["lm"] is not None
    bpm = req.get("bpm")
    seed = req.get("seed")
    params = GenerationParams(
        caption=str(req.get("caption") or "")[:500],
        lyrics="[Instrumental]",
        instrumental=True,
        bpm=int(bpm) if bpm else None,
        duration=float(req.get("duration") or 60),
        fade_in=float(req.get("fade_in") or 0),
        fade_out=float(req.get("fade_out") or 0),
        thinking=thinking,
        use_cot_caption=thinking,
        use_cot_metas=thinking,
        use_cot_language=thinking,
        inference_steps=8 if "turbo" in spec["dit"] else 50,
        shift=3.0,
        guidance_scale=7.0,
        seed=-1 if seed is None or seed == -1 else int(seed),
    )
    variants = max(1, min(3, int(req.get("variants") or 1)))
    config = GenerationConfig(batch_size=variants, audio_format="flac")

    def on_progress(fraction):
        try:
            send({"ev": "progress", "id": rid, "tag": _tags.get(rid),
                  "pct": int(10 + 85 * fraction), "stage": "gen"})
        except Exception:
            pass

    out = req.get("out") or os.path.join(ACE_ROOT, "out")
    os.makedirs(out, exist_ok=True)
    # A folder of our own: a "_tmp" the user keeps in the output folder is never touched.
    work = tempfile.mkdtemp(prefix="_tmp_cvgen_", dir=out)
    try:
        result = generate_music(_loaded["dit"], _loaded["lm"], params, config, work, on_progress)
        gc.collect()
        if torch.cuda.is_available():
            torch.cuda.empty_cache()
        audios = list(getattr(result, "audios", None) or [])
        if not getattr(result, "success", False) or not audios:
            raise RuntimeError(getattr(result, "error", None) or "нет звука")
        base = (str(req.get("name") or "").strip() or "Corvanta track")[:60]
        paths = []
        for audio in audios:
            target = os.path.join(out, base + ".flac")
            n = 2
            while os.path.exists(target):
                target = os.path.join(out, "%s %d.flac" % (base, n))
                n += 1
            shutil.move(audio["path"], target)
            with open(target + ".json", "w", encoding="utf-8") as f:
                f.write(note_text(req, tier, audio.get("params", {}).get("seed")))
            paths.append(target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    _tags.pop(rid, None)
    return {"paths": paths, "path": paths[0], "secs": round(time.time() - started, 1)}


HANDLERS = {"probe": probe, "generate": generate, "unload": unload}


def main():
    global _reply
    try:
        sys.stdin.reconfigure(encoding="utf-8")
        sys.stdout.reconfigure(encoding="utf-8")
    except Exception:
        pass
    _reply = sys.stdout
    sys.stdout = sys.stderr
    send({"ev": "ready"})
    for line in sys.stdin:
        try:
            req = json.loads(line)
        except ValueError:
            continue
        if not isinstance(req, dict):
            continue
        rid = req.get("id")
        handler = HANDLERS.get(req.get("cmd"))
        if handler is None:
            send({"id": rid, "ok": False, "error": "unknown cmd"})
            continue
        try:
            answer = handler(req)
        except Exception as e:
            send({"id": rid, "ok": False, "error": str(e)[:300]})
            continue
        reply = {"id": rid, "ok": True}
        reply.update(answer)
        send(reply)


if __name__ == "__main__":
    main()
