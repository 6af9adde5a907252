#pragma once
// The config store: config.json in the app data folder, record Config.
// The record is held in memory and written through on every change; a load
// reads the file again only when its size, time or identity changed (a
// change from outside is seen at the next load), so reads cost no parse.
// Change settings only through update_config, which holds the config lock
// across load, change and save so concurrent setters never undo each other.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv {

// Usage weights of the sound library (kept here because Config carries them).
struct SfxAiWeights {
    double hover = 0, play_short = 0, play_long = 0, drag = 0, favorite = 0, apply = 0, copy = 0,
           decay_days = 0, impression = 0;
};
inline auto json_record(SfxAiWeights*) {
    using namespace json;
    using W = SfxAiWeights;
    return record<W>(
        "SfxAiWeights", field("hover", &W::hover, required),
        field("play_short", &W::play_short, required), field("play_long", &W::play_long, required),
        field("drag", &W::drag, required), field("favorite", &W::favorite, required),
        field("apply", &W::apply, required), field("copy", &W::copy, required),
        field("decay_days", &W::decay_days, required), field("impression", &W::impression));
}

struct Config {
    std::string shortcut;
    std::optional<std::string> user_email;
    std::optional<std::string> nickname;
    float delay = 0;
    std::vector<std::string> sfx_paths;
    std::optional<std::string> export_path;
    std::optional<std::string> cutout_dir;
    std::optional<std::string> license_token;
    std::optional<SfxAiWeights> ai_config;
    float sfx_volume = 0;
    std::vector<std::string> music_paths;
    bool sfx_cloud_lib = true;
    bool sfx_cloud_sfx = true;
    bool ai_enabled = false;
    bool center_on_screen = false;
    double ui_zoom = 1.0;
    std::string quick_shortcut = "Alt+W";
    bool dock_to_resolve = false;
    int32_t dock_off_x = 0;
    int32_t dock_off_y = 0;
    uint32_t dock_w = 0;
    uint32_t dock_h = 0;
    double win_w = 0;
    double win_h = 0;
    bool dock_mode = false;
    std::string dock_edge = "left";
    bool dock_autohide = true;
    std::set<std::string> disabled_effects;
    std::vector<std::string> preset_folders;
    bool onboarding_done = false;
    bool telemetry_enabled = true;
    std::string last_panic_reported;
    std::optional<std::string> resolve_templates_path;
    // The vendor's WorkflowIntegration.node (a file, or a folder holding
    // it) when not in Resolve's own Developer folder.
    std::optional<std::string> resolve_wi_module_path;
    std::map<std::string, bool> ui_flags;
    std::vector<std::string> split_paths;
    bool usage_seen = false;
    std::string last_run_version;
};

// A key missing from the file takes the member's initial value above, so each
// default is written once, in the struct.
inline auto json_record(Config*) {
    using namespace json;
    using C = Config;
    static const C initial{};
    auto f = [](std::string_view key, auto C::*member) {
        return field(key, member, initial.*member);
    };
    // config.json is one JSON object; the array form of records is not taken.
    return record<C>(
        "Config", ArrayForm::refused, f("shortcut", &C::shortcut), f("user_email", &C::user_email),
        f("nickname", &C::nickname), f("delay", &C::delay), f("sfx_paths", &C::sfx_paths),
        f("export_path", &C::export_path), f("cutout_dir", &C::cutout_dir),
        f("license_token", &C::license_token), f("ai_config", &C::ai_config),
        f("sfx_volume", &C::sfx_volume), f("music_paths", &C::music_paths),
        f("sfx_cloud_lib", &C::sfx_cloud_lib), f("sfx_cloud_sfx", &C::sfx_cloud_sfx),
        f("ai_enabled", &C::ai_enabled), f("center_on_screen", &C::center_on_screen),
        f("ui_zoom", &C::ui_zoom), f("quick_shortcut", &C::quick_shortcut),
        f("dock_to_resolve", &C::dock_to_resolve), f("dock_off_x", &C::dock_off_x),
        f("dock_off_y", &C::dock_off_y), f("dock_w", &C::dock_w), f("dock_h", &C::dock_h),
        f("win_w", &C::win_w), f("win_h", &C::win_h), f("dock_mode", &C::dock_mode),
        f("dock_edge", &C::dock_edge), f("dock_autohide", &C::dock_autohide),
        f("disabled_effects", &C::disabled_effects), f("preset_folders", &C::preset_folders),
        f("onboarding_done", &C::onboarding_done), f("telemetry_enabled", &C::telemetry_enabled),
        f("last_panic_reported", &C::last_panic_reported),
        f("resolve_templates_path", &C::resolve_templates_path),
        f("resolve_wi_module_path", &C::resolve_wi_module_path), f("ui_flags", &C::ui_flags),
        f("split_paths", &C::split_paths), f("usage_seen", &C::usage_seen),
        f("last_run_version", &C::last_run_version));
}

// The main window's hot key when none is stored.
inline constexpr const char* kDefaultShortcut = "Alt+Q";

// The record that stands in for a missing or unreadable file: the missing
// keys' values, with a fresh install's shortcut, delay and volume.
Config default_config();

// Reads config.json; never fails (failures are logged and give the defaults).
Config load_config();

// Writes the whole record through config.json.tmp; failures are logged only.
void save_config(const Config& config);

// Load, change, save under the config lock. Every setter goes through here,
// so two threads changing different keys never undo each other. `change`
// runs inside the lock: it must not call load_config, save_config or
// update_config itself. Answers the failure when the change was not kept
// (logged too), so a command never answers ok for a setting it lost.
Status update_config(const std::function<void(Config&)>& change);

}  // namespace cv
