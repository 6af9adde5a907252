#include "effects/catalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/config.h"
#include "core/folders.h"
#include "sfx/ranking.h"
#include "sfx/stats.h"

namespace cv::effects {

namespace {

// The entry as the file holds it: controls are read leniently afterwards.
struct EffectEntry {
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
    std::optional<Json> controls;
};
auto json_record(EffectEntry*) {
    using namespace json;
    using E = EffectEntry;
    return record<E>("ServerEffect", field("id", &E::id, required),
                     field("access_level", &E::access_level), field("name_ui", &E::name_ui),
                     field("category", &E::category), field("preview", &E::preview),
                     field("description", &E::description), field("is_new", &E::is_new),
                     field("effect_type", &E::effect_type), field("lua_setting", &E::lua_setting),
                     field("code", &E::code), field("controls", &E::controls));
}

uint64_t system_now() {
    const auto t = std::time(nullptr);
    return t > 0 ? uint64_t(t) : 0;
}

std::mutex g_clock_mutex;
EffectsClock g_clock = nullptr;

uint64_t now_secs() {
    std::lock_guard lock(g_clock_mutex);
    return g_clock ? g_clock() : system_now();
}

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

void set_effects_clock_for_tests(EffectsClock clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = clock;
}

std::optional<std::vector<EffectControl>> read_effect_controls(const Json& value) {
    if (value.is_object()) {
        auto one = json::decode<EffectControl>(value);
        if (!one) return std::nullopt;
        return std::vector<EffectControl>{std::move(*one)};
    }
    if (!value.is_array()) return std::nullopt;
    std::vector<EffectControl> out;
    for (const auto& element : value) {
        auto c = json::decode<EffectControl>(element);
        if (!c) return std::nullopt;
        out.push_back(std::move(*c));
    }
    return out;
}

Result<std::vector<ServerEffect>> read_server_effects(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_array()) return std::unexpected(json::invalid_type(*doc, "a sequence"));
    std::vector<ServerEffect> out;
    out.reserve(doc->size());
    for (const auto& element : *doc) {
        // In the array form the id and the access level must both be there.
        if (element.is_array() && element.size() < 2)
            return std::unexpected(json::invalid_length(element.size(), "struct ServerEffect"));
        auto e = json::decode<EffectEntry>(element);
        if (!e) return std::unexpected(e.error());
        ServerEffect s;
        s.id = std::move(e->id);
        s.access_level = std::move(e->access_level);
        s.name_ui = std::move(e->name_ui);
        s.category = std::move(e->category);
        s.preview = std::move(e->preview);
        s.description = std::move(e->description);
        s.is_new = e->is_new;
        s.effect_type = std::move(e->effect_type);
        s.lua_setting = std::move(e->lua_setting);
        s.code = std::move(e->code);
        if (e->controls) s.controls = read_effect_controls(*e->controls);
        out.push_back(std::move(s));
    }
    return out;
}

Json respond_library_rows(const std::vector<ServerEffect>& effects) {
    auto text_or_null = [](const std::optional<std::string>& v) -> Json {
        return v ? Json(*v) : Json(nullptr);
    };
    Json rows = Json::array();
    for (const auto& e : effects) {
        Json o = Json::object();
        o["id"] = e.id;
        o["access_level"] = text_or_null(e.access_level);
        o["name_ui"] = text_or_null(e.name_ui);
        o["category"] = text_or_null(e.category);
        o["preview"] = text_or_null(e.preview);
        o["description"] = text_or_null(e.description);
        o["is_new"] = e.is_new;
        o["effect_type"] = text_or_null(e.effect_type);
        o["lua_setting"] = text_or_null(e.lua_setting);
        o["code"] = text_or_null(e.code);
        o["controls"] = e.controls ? json::to_json(*e.controls) : Json(nullptr);
        o["score"] = std::isfinite(e.score) ? Json(e.score) : Json(nullptr);
        rows.push_back(std::move(o));
    }
    return rows;
}

std::optional<fs::path> effects_cache_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "effects_cache.json";
}

std::optional<fs::path> previews_dir() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "previews";
}

Result<std::vector<ServerEffect>> get_library(bool ai_enabled) {
    auto path = effects_cache_path();
    if (!path) return std::vector<ServerEffect>{};
    std::error_code ec;
    if (!fs::exists(*path, ec) || ec) return std::vector<ServerEffect>{};
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string text;
    char buf[1 << 16];
    bool read_failed = false;
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read_failed = true;
            break;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    // A read error says nothing about the text: keep the file for the next call.
    if (read_failed) return std::vector<ServerEffect>{};
    auto effects = read_server_effects(text);
    if (!effects) {
        fs::remove(*path, ec);  // a damaged cache goes; the next download rewrites it
        return std::vector<ServerEffect>{};
    }
    auto& list = *effects;
    if (!ai_enabled) {
        std::stable_sort(
            list.begin(), list.end(), [](const ServerEffect& a, const ServerEffect& b) {
                return sfx::compare_lower_names(a.display_name(), b.display_name()) < 0;
            });
        return effects;
    }
    const auto stats = sfx::load_sfx_stats();
    const uint64_t now = now_secs();
    const double h = stats.ai_config.decay_days;
    std::vector<sfx::RankItem> items;
    items.reserve(list.size());
    for (auto& e : list) {
        sfx::RankItem item;
        if (auto it = stats.stats.find(e.id); it != stats.stats.end()) {
            item.score = it->second.score;
            item.last_used = it->second.last_used;
        }
        item.name = e.display_name();
        e.score = sfx::usage_score(item.score, item.last_used, now, h);
        items.push_back(item);
    }
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return sfx::rank_effects(items[a], items[b], now, h) < 0;
    });
    std::vector<ServerEffect> ranked;
    ranked.reserve(list.size());
    for (size_t i : order) ranked.push_back(std::move(list[i]));
    return ranked;
}

Result<bool> set_effect_enabled(const std::string& effect_id, bool enabled) {
    bool full = false;
    update_config([&](Config& c) {
        if (enabled)
            c.disabled_effects.erase(effect_id);
        else if (c.disabled_effects.size() < kMaxDisabledEffects ||
                 c.disabled_effects.contains(effect_id))
            c.disabled_effects.insert(effect_id);
        else
            full = true;
    });
    if (full)
        return fail("выключенных эффектов больше " + std::to_string(kMaxDisabledEffects) +
                    ", этот не выключен");
    return enabled;
}

std::vector<std::string> get_disabled_effects() {
    const auto c = load_config();
    return {c.disabled_effects.begin(), c.disabled_effects.end()};
}

}  // namespace cv::effects
