#include "previews/engine.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "modules/helper.h"

namespace cv::previews {

std::string_view fprev_script();  // embedded at build time

namespace {}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / std::string(name);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<PreviewEngine> find_preview_engine() {
    if (auto dev = modules::env_engine("CV_FOOT_PY", "CV_FOOT_SCRIPT", CV_FOOT_DEV_SCRIPT)) {
        if (!dev->present) return std::nullopt;
        PreviewEngine e{dev->python, {path_to_string(dev->script)}, std::nullopt};
        if (dev->script.has_parent_path()) e.workdir = dev->script.parent_path();
        return e;
    }
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    if (auto helper = modules::helper_with_script("footage", "fprev.py"))
        return PreviewEngine{*helper, {"fprev"}, helper->parent_path()};
    // The helper has no build for this system: our own engine on Python 3
    // and Debian's ffmpeg tools.
    auto python = find_on_path("python3");
    if (!python || !find_on_path("ffmpeg") || !find_on_path("ffprobe")) return std::nullopt;
    fs::path folder = *root / "footage_engine";
    return PreviewEngine{*python, {path_to_string(folder / "fprev.py")}, folder, true};
}

std::string_view carried_engine_script() {
    return fprev_script();
}

Status write_carried_engine(const fs::path& path) {
    if (auto now = read_file(path); now && *now == fprev_script()) return {};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return write_file_atomic(path, fprev_script());
}

}  // namespace cv::previews
