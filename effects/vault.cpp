#include "effects/vault.h"

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "effects/presets.h"
#include "resolve/effects_apply.h"
#include "resolve/folders.h"

namespace cv::effects {

std::string vault_open(const fs::path& app_data, const std::string& file_name) {
    if (!is_valid_file_name(file_name)) return {};
    const auto path = app_data / ".vault" / file_name;
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return {};
    auto bytes = read_file(path);
    if (!bytes) return {};
    return utf8_lossy(*bytes);
}

Result<std::string> get_effect_code(const std::string& effect_id) {
    if (!is_valid_file_name(effect_id)) return std::unexpected(std::string(kBadEffectId));
    auto dir = app_data_dir();
    std::string code = dir ? vault_open(*dir, effect_id + ".setting") : std::string();
    if (code.empty()) return std::unexpected(std::string(kNoEffectCode));
    return code;
}

bool is_vault_ready() {
    auto dir = app_data_dir();
    if (!dir) return false;
    std::error_code ec;
    fs::directory_iterator it(*dir / ".vault", ec);
    if (ec) return false;
    return it != fs::directory_iterator();
}

std::vector<std::string> get_installed_effect_ids() {
    auto dir = app_data_dir();
    if (!dir) return {};
    return resolve::scan_setting_files(*dir / ".vault");
}

void install_effect_sources() {
    resolve::EffectSources sources;
    sources.effect_code = [](const fs::path& app_data, const std::string& id) {
        return vault_open(app_data, id + ".setting");
    };
    sources.presets = [] {
        std::vector<resolve::EffectPreset> out;
        for (auto& p : load_my_presets().presets)
            out.push_back(
                {std::move(p.id), std::move(p.name), std::move(p.preset_type), std::move(p.code)});
        return out;
    };
    resolve::set_effect_sources(std::move(sources));
}

}  // namespace cv::effects
