#pragma once
// The effects catalogue: effects_cache.json in the app data folder (a JSON
// array of entries, written by the catalogue download), the effects' controls,
// the usage ranking and the reply rows of the effects screen. Nothing here
// keeps state; every call reads the file afresh.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::effects {

namespace fs = std::filesystem;

struct EffectControl {
    std::string id;
    std::string label;
    std::optional<std::string> type;
    std::optional<std::vector<std::string>> options;
    std::optional<std::vector<std::string>> icons;
    std::optional<Json> writes;  // handed back to the page exactly as read
    float min = 0;
    float max = 0;
    float step = 0;
    float default_value = 0;
    std::optional<std::string> r;
    std::optional<std::string> g;
    std::optional<std::string> b;
    std::optional<bool> multiline;
    std::optional<std::string> placeholder;
    std::optional<std::string> style_id;
};
inline auto json_record(EffectControl*) {
    using namespace json;
    using C = EffectControl;
    return record<C>("EffectControl", field("id", &C::id), field("label", &C::label, required),
                     field("type", &C::type), field("options", &C::options),
                     field("icons", &C::icons), field("writes", &C::writes, omit_default),
                     field("min", &C::min), field("max", &C::max), field("step", &C::step),
                     field("default", &C::default_value), field("r", &C::r), field("g", &C::g),
                     field("b", &C::b), field("multiline", &C::multiline, omit_default),
                     field("placeholder", &C::placeholder, omit_default),
                     field("styleId", &C::style_id, omit_default));
}

struct ServerEffect {
    std::string id;
    std::optional<std::string> access_level;
    std::optional<std::string> name_ui;
    std::optional<std::string> category;
    std::optional<std::string> preview;
    std::optional<std::string> description;
    bool is_new = false;
    std::optional<std::string> effect_type;
    std::optional<std::string> lua_setting;
    std::optional<std::string> code;
    std::optional<std::vector<EffectControl>> controls;
    double score = 0;  // never read from the file

    // name_ui when present (also when empty), else the id.
    const std::string& display_name() const { return name_ui ? *name_ui : id; }
};

// A `controls` value: an array of readable controls, or one readable
// control object; anything else (or one bad element) gives none.
std::optional<std::vector<EffectControl>> read_effect_controls(const Json& value);

// The whole catalogue text: one array of entries (objects by key, or arrays
// of values in field order), then only white space. Any fault fails it all.
Result<std::vector<ServerEffect>> read_server_effects(std::string_view text);

// One reply row per effect, keys in the screen's order.
Json respond_library_rows(const std::vector<ServerEffect>& effects);

std::optional<fs::path> effects_cache_path();
std::optional<fs::path> previews_dir();

// The catalogue in name order (score 0), or ranked by the usage statistics
// when `ai_enabled`. A missing file is an empty list; a file that cannot be
// opened answers the system's error; a file that does not read as a
// catalogue is deleted and answers an empty list (a read error of a file
// that opened keeps it: the next call may read it).
Result<std::vector<ServerEffect>> get_library(bool ai_enabled);

// The clock of the ranking (seconds since 1970); tests set their own.
using EffectsClock = uint64_t (*)();
void set_effects_clock_for_tests(EffectsClock clock);

// The switched-off effects of the config.
// More switched-off effects than the catalogue could ever list.
inline constexpr size_t kMaxDisabledEffects = 10'000;
// Answers `enabled`; fails (nothing stored) for a new switched-off id past
// the count bound.
Result<bool> set_effect_enabled(const std::string& effect_id, bool enabled);
std::vector<std::string> get_disabled_effects();

}  // namespace cv::effects
