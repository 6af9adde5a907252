import os


class GenerationParams:
    def __init__(self, **kwargs):
        self.__dict__.update(kwargs)


class GenerationConfig:
    def __init__(self, batch_size=1, audio_format="flac"):
        self.batch_size = batch_size
        self.audio_format = audio_format


class GenerationResult:
    def __init__(self, success, error, audios):
        self.success = success
        self.error = error
        self.audios = audios


def generate_music(dit, lm, params, config, save_dir, progress=None):
    if os.environ.get("CV_FAKE_ACE_FAIL"):
        return GenerationResult(False, os.environ["CV_FAKE_ACE_FAIL"], [])
    if os.environ.get("CV_FAKE_ACE_SILENT"):
        return GenerationResult(True, None, [])
    for fraction in (0.0, 0.5, 1.0):
        if progress:
            progress(fraction)
    os.makedirs(save_dir, exist_ok=True)
    audios = []
    for i in range(config.batch_size):
        seed = params.seed if params.seed != -1 else 4242 + i
        path = os.path.join(save_dir, "take_%d.%s" % (i, config.audio_format))
        with open(path, "wb") as f:
            f.write(b"fLaC" + ("%s|%s|%d" % (params.caption, params.duration, seed)).encode())
        audios.append({"path": path, "params": {"seed": seed}})
    return GenerationResult(True, None, audios)
