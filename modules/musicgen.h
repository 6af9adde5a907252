#pragma once
// The music generation commands' bodies: bounds every request value, owns
// the generated-music folder and guards deletion to files inside it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"
#include "modules/manifest.h"

namespace cv::modules {

struct GenerateArgs {
    MessageText caption;
    double duration = 0;
    NameText quality;
    std::optional<NameText> name;
    std::optional<NameText> tag;
    std::optional<uint32_t> variants;
    std::optional<uint32_t> bpm;
    std::optional<double> fade_out;
};
// The `musicgen_generate` arguments.
inline auto json_record(GenerateArgs*) {
    using namespace json;
    return record<GenerateArgs>(
        "GenerateArgs", field("caption", &GenerateArgs::caption, required),
        field("duration", &GenerateArgs::duration, required),
        field("quality", &GenerateArgs::quality, required), field("name", &GenerateArgs::name),
        field("tag", &GenerateArgs::tag), field("variants", &GenerateArgs::variants),
        field("bpm", &GenerateArgs::bpm), field("fadeOut", &GenerateArgs::fade_out));
}

// Documents/Corvanta_Exports/Созданная музыка
fs::path generated_music_dir();

// The generation request sent to the service, every value bounded.
struct GenerateRequest {
    std::string cmd = "generate";
    std::string caption;
    double duration = 0;  // 5..240 s
    std::string quality;
    std::string out;
    std::string name;  // a valid file name, else "Corvanta"
    std::optional<std::string> tag;
    uint32_t variants = 1;        // 1..3
    std::optional<uint32_t> bpm;  // 40..220, else none
    double fade_out = 0;          // 0..10 s
};
inline auto json_record(GenerateRequest*) {
    using namespace json;
    using R = GenerateRequest;
    return record<R>("GenerateRequest", field("cmd", &R::cmd), field("caption", &R::caption),
                     field("duration", &R::duration), field("quality", &R::quality),
                     field("out", &R::out), field("name", &R::name), field("tag", &R::tag),
                     field("variants", &R::variants), field("bpm", &R::bpm),
                     field("fade_out", &R::fade_out));
}

GenerateRequest build_generate_request(const GenerateArgs& args, const fs::path& out_dir);

bool musicgen_available();
Result<Json> musicgen_probe();
Result<Json> musicgen_generate(const GenerateArgs& args);
void musicgen_unload();
// "dir", "gone", "not_gen" or the trash's error.
Status musicgen_delete(const std::string& path);
std::string musicgen_dir();

}  // namespace cv::modules
