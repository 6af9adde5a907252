// The base manifest carried in the program, built once as manifest text: what
// the module rows show before the service's list has been fetched. Nothing is
// ever downloaded from it (the worker installs only from a fetched list), so
// its digests only keep the rows' partial files apart; a file installed from
// the fetched list is judged by that list.
//
// No generation list is carried: the tiers' runtime and packages must be built
// for this system, so they come only from the service's list for Linux.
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

}  // namespace

const std::string& builtin_base_list_text() {
    static const std::string text = build_base_list();
    return text;
}

}  // namespace cv::modules
