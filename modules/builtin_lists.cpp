// The two manifests carried in the program, built once as manifest text.
//
// Digests, and the sizes the publisher's file listing does not give here,
// stand in until the published files' values are filled in: each stand-in
// digest is unique per target so no two entries share a partial file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/locations.h"
#include "modules/manifest.h"

namespace cv::modules {

namespace {

std::string standin_digest(std::string_view target) {
    return sha256_of(std::string("corvanta-module:") + std::string(target));
}

void item(std::string& out, std::string_view group, std::string_view target, std::string_view url,
          uint64_t size, std::string_view mode) {
    out += "i\t";
    out += group;
    out += '\t';
    out += target;
    out += '\t';
    out += url;
    out += '\t';
    out += std::to_string(size);
    out += '\t';
    out += standin_digest(target);
    out += '\t';
    out += mode;
    out += '\n';
}

struct Plain {
    std::string_view target;
    uint64_t size;
};

std::string build_base_list() {
    std::string out = "v\t1121\n";
    // The helper archive of this system: helper/lbhelper/lbhelper inside, the
    // name helper_program_path looks for.
    item(out, "engine", "helper", "studio-helper-linux-x64-1121.zip", 69229245, "zip");
    const Plain sound[] = {
        {"models/clap.json", 36},
        {"models/clap_audio_int8.onnx", 77272664},
        {"models/clap_text_int8.onnx", 126110703},
        {"models/clap_mel.npy", 131456},
        {"models/clap_labels.npz", 243306},
        {"models/clap_tok/merges.txt", 456318},
        {"models/clap_tok/special_tokens_map.json", 964},
        {"models/clap_tok/tokenizer.json", 3558802},
        {"models/clap_tok/tokenizer_config.json", 1392},
        {"models/clap_tok/vocab.json", 798293},
    };
    for (const auto& p : sound) item(out, "sound", p.target, p.target, p.size, "-");
    item(out, "rhythm", "models/beat_this_int8.onnx", "models/beat_this_int8.onnx", 23665663, "-");
    item(out, "rhythm", "models/beat_mel.npy", "models/beat_mel.npy", 262784, "-");
    return out;
}

constexpr std::string_view kWheels[] = {
    "accelerate-1.12.0-py3-none-any.whl",
    "attrs-25.4.0-py3-none-any.whl",
    "brotli-1.2.0-cp312-cp312-win_amd64.whl",
    "certifi-2026.1.4-py3-none-any.whl",
    "cffi-2.0.0-cp312-cp312-win_amd64.whl",
    "charset_normalizer-3.4.4-cp312-cp312-win_amd64.whl",
    "colorama-0.4.6-py2.py3-none-any.whl",
    "cycler-0.12.1-py3-none-any.whl",
    "diffusers-0.37.1-py3-none-any.whl",
    "einops-0.8.2-py3-none-any.whl",
    "einx-0.3.0-py3-none-any.whl",
    "filelock-3.20.3-py3-none-any.whl",
    "frozendict-2.4.7-py3-none-any.whl",
    "fsspec-2026.1.0-py3-none-any.whl",
    "huggingface_hub-0.36.0-py3-none-any.whl",
    "idna-3.11-py3-none-any.whl",
    "jinja2-3.1.6-py3-none-any.whl",
    "kiwisolver-1.4.9-cp312-cp312-win_amd64.whl",
    "lightning-2.6.1-py3-none-any.whl",
    "lightning_utilities-0.15.2-py3-none-any.whl",
    "loguru-0.7.3-py3-none-any.whl",
    "lycoris_lora-3.4.0-py3-none-any.whl",
    "markupsafe-3.0.3-cp312-cp312-win_amd64.whl",
    "matplotlib-3.10.8-cp312-cp312-win_amd64.whl",
    "mpmath-1.3.0-py3-none-any.whl",
    "networkx-3.6.1-py3-none-any.whl",
    "numpy-2.3.5-cp312-cp312-win_amd64.whl",
    "orjson-3.11.5-cp312-cp312-win_amd64.whl",
    "packaging-26.0-py3-none-any.whl",
    "peft-0.18.1-py3-none-any.whl",
    "pillow-12.1.0-cp312-cp312-win_amd64.whl",
    "protobuf-6.33.5-cp310-abi3-win_amd64.whl",
    "pyparsing-3.3.2-py3-none-any.whl",
    "python_dateutil-2.9.0.post0-py2.py3-none-any.whl",
    "pytorch_wavelets-1.3.0-py3-none-any.whl",
    "pywavelets-1.9.0-cp312-cp312-win_amd64.whl",
    "pyyaml-6.0.3-cp312-cp312-win_amd64.whl",
    "regex-2026.1.15-cp312-cp312-win_amd64.whl",
    "requests-2.32.5-py3-none-any.whl",
    "rich-14.3.1-py3-none-any.whl",
    "safetensors-0.7.0-cp38-abi3-win_amd64.whl",
    "scipy-1.17.0-cp312-cp312-win_amd64.whl",
    "setuptools-71.1.0-py3-none-any.whl",
    "six-1.17.0-py2.py3-none-any.whl",
    "soundfile-0.13.1-py2.py3-none-win_amd64.whl",
    "sympy-1.14.0-py3-none-any.whl",
    "tokenizers-0.22.2-cp39-abi3-win_amd64.whl",
    "toml-0.10.2-py2.py3-none-any.whl",
    "torch-2.7.1+cu128-cp312-cp312-win_amd64.whl",
    "torchao-0.16.0-py3-none-any.whl",
    "torchaudio-2.7.1+cu128-cp312-cp312-win_amd64.whl",
    "torchmetrics-1.8.2-py3-none-any.whl",
    "torchvision-0.22.1+cu128-cp312-cp312-win_amd64.whl",
    "tqdm-4.67.1-py3-none-any.whl",
    "transformers-4.57.6-py3-none-any.whl",
    "typing_extensions-4.15.0-py3-none-any.whl",
    "urllib3-2.6.3-py3-none-any.whl",
    "vector_quantize_pytorch-1.27.20-py3-none-any.whl",
    "win32_setctime-1.2.0-py3-none-any.whl",
    "contourpy-1.3.3-cp312-cp312-win_amd64.whl",
    "fonttools-4.61.1-cp312-cp312-win_amd64.whl",
    "markdown_it_py-4.0.0-py3-none-any.whl",
    "mdurl-0.1.2-py3-none-any.whl",
    "pygments-2.19.2-py3-none-any.whl",
    "pycparser-3.0-py3-none-any.whl",
    "importlib_metadata-8.7.1-py3-none-any.whl",
    "zipp-3.23.0-py3-none-any.whl",
    "msvc_runtime-14.51.36231-cp312-cp312-win_amd64.whl",
};

constexpr uint64_t kStandinSize = 1048576;

std::string escape_plus(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '+')
            out += "%2B";
        else
            out += c;
    }
    return out;
}

void hub_files(std::string& out, std::string_view group, std::string_view repo,
               std::string_view revision, std::string_view folder,
               const std::vector<Plain>& files) {
    for (const auto& f : files) {
        std::string rel = std::string(folder) + "/" + std::string(f.target);
        std::string url = "https://huggingface.co/" + std::string(repo) + "/resolve/" +
                          std::string(revision) + "/" + rel;
        item(out, group, "musicgen/checkpoints/" + rel, url, f.size, "-");
    }
}

std::string build_gen_list() {
    std::string out = "v\tgen3\n";
    item(out, "gen_fast", "musicgen/py/python-embed.ok",
         "https://www.python.org/ftp/python/3.12.10/python-3.12.10-embed-amd64.zip", 11133606, "x");
    for (std::string_view wheel : kWheels) {
        std::string target = "musicgen/py/Lib/site-packages/" + std::string(wheel) + ".ok";
        std::string url;
        uint64_t size = kStandinSize;
        if (wheel.starts_with("torch-") || wheel.starts_with("torchaudio-") ||
            wheel.starts_with("torchvision-")) {
            url = "https://download.pytorch.org/whl/cu128/" + escape_plus(wheel);
            if (wheel.starts_with("torch-")) size = 3273024349ULL;
        } else {
            std::string folders = sha256_of(wheel);
            url = "https://files.pythonhosted.org/packages/" + folders.substr(0, 2) + "/" +
                  folders.substr(2, 2) + "/" + folders.substr(4, 60) + "/" + std::string(wheel);
        }
        item(out, "gen_fast", target, url, size, "x");
    }
    item(out, "gen_fast", "musicgen/ace/acestep-ca1e85f.zip.ok",
         module_base() + "musicgen/acestep-ca1e85f.zip", 2584397, "x");
    const std::string_view base_rev = "19671f406d603126926c1b7e2adc169acbcade22";
    const std::vector<Plain> tokenizer = {
        {"added_tokens.json", kStandinSize}, {"chat_template.jinja", kStandinSize},
        {"config.json", kStandinSize},       {"merges.txt", kStandinSize},
        {"model.safetensors", kStandinSize}, {"special_tokens_map.json", kStandinSize},
        {"tokenizer.json", kStandinSize},    {"tokenizer_config.json", kStandinSize},
        {"vocab.json", kStandinSize},
    };
    hub_files(out, "gen_fast", "ACE-Step/Ace-Step1.5", base_rev, "Qwen3-Embedding-0.6B", tokenizer);
    hub_files(out, "gen_fast", "ACE-Step/Ace-Step1.5", base_rev, "acestep-v15-turbo",
              {{"config.json", kStandinSize},
               {"model.safetensors", 4787825604ULL},
               {"silence_latent.pt", kStandinSize}});
    hub_files(
        out, "gen_fast", "ACE-Step/Ace-Step1.5", base_rev, "vae",
        {{"config.json", kStandinSize}, {"diffusion_pytorch_model.safetensors", kStandinSize}});
    std::vector<Plain> lm = tokenizer;
    lm[4].size = 1325804024ULL;
    for (const auto& f : lm) {
        std::string rel = "acestep-5Hz-lm-0.6B/" + std::string(f.target);
        item(out, "gen_normal", "musicgen/checkpoints/" + rel,
             "https://huggingface.co/ACE-Step/acestep-5Hz-lm-0.6B/resolve/"
             "148d8ea0225bdab342ee1ae3a354275ccd60ca80/" +
                 std::string(f.target),
             f.size, "-");
    }
    const Plain best[] = {
        {"config.json", kStandinSize},
        {"model-00001-of-00004.safetensors", 4986971456ULL},
        {"model-00002-of-00004.safetensors", 4986942776ULL},
        {"model-00003-of-00004.safetensors", 4986942808ULL},
        {"model-00004-of-00004.safetensors", 4988483464ULL},
        {"model.safetensors.index.json", kStandinSize},
        {"silence_latent.pt", kStandinSize},
    };
    for (const auto& f : best) {
        item(out, "gen_best", "musicgen/checkpoints/acestep-v15-xl-turbo/" + std::string(f.target),
             "https://huggingface.co/ACE-Step/acestep-v15-xl-turbo/resolve/"
             "d4a0b288b83ebb7e25a8c0b32c573c22e134e8ee/" +
                 std::string(f.target),
             f.size, "-");
    }
    return out;
}

}  // namespace

const std::string& builtin_base_list_text() {
    static const std::string text = build_base_list();
    return text;
}

const std::string& builtin_gen_list_text() {
    static const std::string text = build_gen_list();
    return text;
}

}  // namespace cv::modules
