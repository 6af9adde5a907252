#include "modules/musicgen.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/folders.h"
#include "core/log.h"
#include "modules/deletion.h"
#include "modules/gpu.h"
#include "modules/locations.h"
#include "modules/musicgen_client.h"
#include "modules/state.h"
#include "platform/trash.h"

namespace cv::modules {

fs::path generated_music_dir() {
    return exports_root() / "Созданная музыка";
}

GenerateRequest build_generate_request(const GenerateArgs& args, const fs::path& out_dir) {
    GenerateRequest r;
    r.caption = args.caption;
    r.duration = std::clamp(args.duration, 5.0, 240.0);
    r.quality = args.quality;
    r.out = path_text(out_dir);
    r.name = args.name && is_valid_file_name(*args.name) ? std::string(*args.name)
                                                         : std::string("Corvanta");
    r.tag = args.tag;
    const uint32_t variants = args.variants.value_or(0);
    r.variants = variants == 0 ? 1u : std::min<uint32_t>(variants, 3);
    if (args.bpm && *args.bpm >= 40 && *args.bpm <= 220) r.bpm = *args.bpm;
    r.fade_out = std::clamp(args.fade_out.value_or(0.0), 0.0, 10.0);
    return r;
}

bool musicgen_available() {
    // The built-in tiers carry no payload for this system, so a large enough
    // GPU promises nothing: only a service in place that can start counts.
    auto paths = musicgen_paths();
    return paths && ::access(paths->python.c_str(), X_OK) == 0;
}

Result<Json> musicgen_probe() {
    return musicgen_request(json::to_json(ServiceCommand{"probe"}), 120);
}

Result<Json> musicgen_generate(const GenerateArgs& args) {
    const fs::path dir = generated_music_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return musicgen_request(json::to_json(build_generate_request(args, dir)), 3600);
}

void musicgen_unload() {
    stop_musicgen_service();
    app_log("musicgen: служба выключена (простой)");
}

Status musicgen_delete(const std::string& path) {
    std::error_code ec;
    const fs::path folder = fs::canonical(generated_music_dir(), ec);
    if (ec) return fail("dir");
    const fs::path track = fs::canonical(fs::path(path), ec);
    if (ec) return fail("gone");
    if (!path_starts_with(track, folder) || !fs::is_regular_file(track, ec)) return fail("not_gen");
    if (auto r = platform::recycle_delete(track); !r) return r;
    fs::remove(fs::path(track.string() + ".json"), ec);
    return {};
}

std::string musicgen_dir() {
    const fs::path dir = generated_music_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return path_text(dir);
}

}  // namespace cv::modules
