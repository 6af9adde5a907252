#include "cutout/state.h"

#include "core/config.h"
#include "core/desktop.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "cutout/foundation.h"
#include "cutout/model.h"

namespace cv::cutout {

namespace {

bool custom_dir_set(const Config& config) {
    return config.cutout_dir && !is_blank(*config.cutout_dir);
}

}  // namespace

fs::path cutout_output_dir() {
    auto config = load_config();
    if (custom_dir_set(config)) {
        fs::path dir = *config.cutout_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (!ec && fs::is_directory(dir, ec)) return dir;
        app_log("cutout: своя папка недоступна — сохраняю в папку по умолчанию");
    }
    return pictures_app_dir();
}

void save_cutout_dir(const std::optional<std::string>& value) {
    update_config([&](Config& config) { config.cutout_dir = value; });
}

Json cutout_state() {
    auto engine = find_cutout_engine();
    bool upscale = engine && upscale_model_path(*engine);
    bool custom = custom_dir_set(load_config());
    Json s = Json::object();
    s["engine"] = engine.has_value();
    // The program's own engine needs no model file and is what it is: the
    // page says so instead of offering a download.
    s["own"] = engine && engine->builtin;
    s["model"] = cutout_model_path().has_value();
    s["modelSize"] = kModelSize;
    // A download whose digest is unknown could never be checked: not offered.
    s["download"] = !model_download_settings().digest.empty();
    s["upscale"] = upscale;
    s["modelBusy"] = cutout_model_busy().load();
    s["dir"] = utf8_lossy(path_to_string(cutout_output_dir()));
    s["customDir"] = custom;
    return s;
}

Result<Json> cutout_dir_set(const std::optional<std::string>& path) {
    std::string trimmed = path ? std::string(trim_space(*path)) : std::string();
    if (trimmed.empty()) {
        save_cutout_dir(std::nullopt);
        return cutout_state();
    }
    fs::path dir = trimmed;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return fail("denied");
    const fs::path probe = dir / ".cv_write_test";
    if (!write_file_direct(probe, "ok")) return fail("denied");
    fs::remove(probe, ec);
    save_cutout_dir(trimmed);
    return cutout_state();
}

bool cutout_reveal(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return false;
    reveal_in_explorer(path);
    return true;
}

}  // namespace cv::cutout
