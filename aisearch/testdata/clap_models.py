"""A small CLAP model set for the AI search suites (/usr/bin/python3 with
onnx and numpy), under the real files' names and the shapes the engine
(onnx/aisearch_serve.mjs) expects, built so that the answers are known.

make MODELS_DIR [VARIANT]    writes the whole set into MODELS_DIR:
  clap_audio_int8.onnx  input_features float32 [batch, 1, 126, 16] (log-mel
                        frames of a 2 s window at 16 kHz) -> audio_embeds
                        [batch, 16]: the mean log-mel profile minus its own
                        mean, so the embedding is the sound's spectral shape
  clap_text_int8.onnx   input_ids, attention_mask int64 [batch, seq] ->
                        text_embeds [batch, 16]: the sum of the tokens' rows;
                        "dog"/"bark" point at the low bands (a 300 Hz tone),
                        "beep" at the middle ones (1500 Hz), "rain"/"storm"
                        at the high ones (noise above 3 kHz); other words
                        are zero
  clap.json, clap_mel.npy (16 triangular mel bands, [257, 16]),
  clap_labels.npz (kinds, names, moods, genres, instruments and their
  embeddings), clap_tok/tokenizer.json (byte-level BPE, RoBERTa's
  post-processing)
Variants:
  plain          the plain names clap_audio.onnx and clap_text.onnx
  wrong_mels     the audio model takes 20 mel bands, clap.json says 16
  wrong_dim      the text model answers 8 numbers, clap.json says 16
  wide           512 dimensions, as the published set has: both models end
                 in the same orthonormal map of the 16 onto 512, so the
                 answers stay the same
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

SR = 16000
N_FFT = 512
HOP = 256
N_MELS = 16
WINDOW_S = 2
FRAMES = 1 + WINDOW_S * SR // HOP
DIM = 16
MAX_TOKENS = 16

# Band sets of the three directions the fixtures are made for.
DIRECTIONS = {
    "low": range(0, 4),
    "mid": range(5, 9),
    "high": range(10, 16),
}
WORDS = {
    "dog": "low", "bark": "low", "beep": "mid", "tone": "mid", "rain": "high", "storm": "high",
    "water": None, "the": None, "a": None,
}
LABELS = {
    "kinds": [("dog", "low"), ("beep", "mid"), ("rain", "high")],
    "names": [("Dog Bark", "low"), ("Low Growl", "low"), ("Short Beep", "mid"),
              ("Rain On Roof", "high")],
    "moods": [("warm", "low"), ("tense", "mid"), ("calm", "high")],
    "genres": [("folk", "low"), ("electronic", "mid"), ("ambient", "high")],
    "instruments": [("bass", "low"), ("synth", "mid"), ("noise", "high")],
}


def direction(name):
    v = np.zeros(DIM, dtype=np.float32)
    if name is None:
        return v
    for b in DIRECTIONS[name]:
        v[b] = 1.0
    v -= v.mean()
    return v / np.linalg.norm(v)


def save(model, path):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def widening(dim):
    """[16, dim] with orthonormal rows (the identity for 16)."""
    if dim == DIM:
        return np.eye(DIM, dtype=np.float32)
    q, _ = np.linalg.qr(np.random.default_rng(7).standard_normal((dim, DIM)))
    return q.T.astype(np.float32)


def audio_model(n_mels, dim=DIM):
    x = helper.make_tensor_value_info("input_features", TensorProto.FLOAT,
                                      ["batch", 1, FRAMES, n_mels])
    y = helper.make_tensor_value_info("audio_embeds", TensorProto.FLOAT, ["batch", dim])
    w = np.zeros((n_mels, DIM), dtype=np.float32)
    for i in range(min(n_mels, DIM)):
        w[i, i] = 1.0
    w = w @ widening(dim)
    inits = [helper.make_tensor("proj", TensorProto.FLOAT, w.shape, w.flatten())]
    nodes = [
        helper.make_node("ReduceMean", ["input_features"], ["profile"], axes=[1, 2], keepdims=0),
        helper.make_node("ReduceMean", ["profile"], ["level"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["profile", "level"], ["shape"]),
    ]
    nodes.append(helper.make_node("MatMul", ["shape", "proj"], ["audio_embeds"]))
    graph = helper.make_graph(nodes, "clap_audio", [x], [y], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return [chr(c) for c in cs]


def tokenizer():
    vocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
    for ch in bytes_to_unicode():
        vocab.setdefault(ch, len(vocab))
    merges = []
    words = list(WORDS)
    for kind in LABELS.values():
        for text, _ in kind:
            words += text.lower().split()
    for word in dict.fromkeys(words):
        token = "Ġ" + word
        for i in range(1, len(token)):
            pair = (token[:i], token[i])
            if token[:i + 1] not in vocab:
                merges.append(" ".join(pair))
                vocab[token[:i + 1]] = len(vocab)
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True}
             for t, i in [("<s>", 0), ("<pad>", 1), ("</s>", 2), ("<unk>", 3)]]
    tok = {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": {"type": "Lowercase"},
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                          "use_regex": True},
        "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0],
                           "trim_offsets": True, "add_prefix_space": True},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                    "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None,
                  "continuing_subword_prefix": "", "end_of_word_suffix": "", "fuse_unk": False,
                  "byte_fallback": False, "vocab": vocab, "merges": merges},
    }
    return tok, vocab


def text_model(vocab, dim, wide=DIM):
    table = np.zeros((len(vocab), DIM), dtype=np.float32)
    for word, d in WORDS.items():
        table[vocab["Ġ" + word]] = direction(d)
    table = (table @ widening(wide))[:, :dim]
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"])
    mask = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])
    y = helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, ["batch", dim])
    inits = [helper.make_tensor("table", TensorProto.FLOAT, table.shape, table.flatten()),
             helper.make_tensor("last", TensorProto.INT64, [1], [-1]),
             helper.make_tensor("seq_axis", TensorProto.INT64, [1], [1])]
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["rows"]),
        helper.make_node("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["maskf", "last"], ["mask3"]),
        helper.make_node("Mul", ["rows", "mask3"], ["kept"]),
        helper.make_node("ReduceSum", ["kept", "seq_axis"], ["text_embeds"], keepdims=0),
    ]
    graph = helper.make_graph(nodes, "clap_text", [ids, mask], [y], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])


def mel_filters():
    def mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    freqs = np.linspace(0, SR / 2, N_FFT // 2 + 1)
    points = hz(np.linspace(mel(0), mel(SR / 2), N_MELS + 2))
    fb = np.zeros((N_FFT // 2 + 1, N_MELS), dtype=np.float32)
    for b in range(N_MELS):
        lo, mid, hi = points[b], points[b + 1], points[b + 2]
        up = (freqs - lo) / (mid - lo)
        down = (hi - freqs) / (hi - mid)
        fb[:, b] = np.maximum(0, np.minimum(up, down))
    return fb


def make(out, variant):
    os.makedirs(os.path.join(out, "clap_tok"), exist_ok=True)
    suffix = ".onnx" if variant == "plain" else "_int8.onnx"
    tok, vocab = tokenizer()
    dim = 512 if variant == "wide" else DIM
    save(audio_model(20 if variant == "wrong_mels" else N_MELS, dim),
         os.path.join(out, "clap_audio" + suffix))
    save(text_model(vocab, 8 if variant == "wrong_dim" else dim, dim),
         os.path.join(out, "clap_text" + suffix))
    with open(os.path.join(out, "clap_tok", "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tok, f, ensure_ascii=False)
    with open(os.path.join(out, "clap.json"), "w", encoding="utf-8") as f:
        json.dump({
            "sample_rate": SR, "n_fft": N_FFT, "hop_length": HOP, "n_mels": N_MELS,
            "window_seconds": WINDOW_S, "embed_dim": dim, "max_tokens": MAX_TOKENS,
            "audio_input": "input_features", "audio_output": "audio_embeds",
            "text_inputs": ["input_ids", "attention_mask"], "text_output": "text_embeds",
        }, f, indent=1)
    np.save(os.path.join(out, "clap_mel.npy"), mel_filters())
    arrays = {}
    for key, rows in LABELS.items():
        arrays[key] = np.array([t for t, _ in rows])
        arrays[key + "_emb"] = np.stack([direction(d) for _, d in rows]) @ widening(dim)
    np.savez_compressed(os.path.join(out, "clap_labels.npz"), **arrays)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] != "make":
        sys.exit(__doc__)
    make(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "")
