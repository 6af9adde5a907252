#include "sfx/stats.h"

#include <cmath>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/held_file.h"
#include "core/log.h"
#include "core/text.h"
#include "sfx/key_migration.h"
#include "sfx/keys.h"

namespace cv::sfx {

namespace {

StatsClock& clock_slot() {
    static StatsClock clock = &now_secs;
    return clock;
}

// The file's two parts, read loosely so one bad entry costs only itself.
struct StatsFile {
    Json stats;
    std::optional<Json> ai_config;
};
inline auto json_record(StatsFile*) {
    using namespace json;
    return record<StatsFile>("SfxStatsDB", field("stats", &StatsFile::stats, required),
                             field("ai_config", &StatsFile::ai_config));
}

}  // namespace

SfxAiWeights default_sfx_weights() {
    return SfxAiWeights{1, 2, 3, 8, 20, 15, 10, 14, 0};
}

std::optional<std::filesystem::path> sfx_stats_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "sfx_stats.json";
}

std::mutex& stats_lock() {
    static std::mutex m;
    return m;
}

namespace {

SfxStatsDB decoded_stats(const std::optional<std::string>& text) {
    SfxStatsDB db;
    if (!text) return db;
    auto file = is_valid_utf8(*text) && !text->empty() ? json::decode_text<StatsFile>(*text)
                                                       : Result<StatsFile>(fail("unreadable"));
    if (!file || !file->stats.is_object()) {
        db.damaged = true;
        return db;
    }
    for (const auto& [key, value] : file->stats.items()) {
        if (key == json::dup_mark()) continue;
        auto entry = json::decode<SfxStatEntry>(value);
        if (entry)
            db.stats[key] = std::move(*entry);
        else
            db.damaged = true;
    }
    if (file->ai_config) {
        auto w = json::decode<SfxAiWeights>(*file->ai_config);
        if (w)
            db.ai_config = *w;
        else
            db.damaged = true;
    }
    return db;
}

// The store as last read or written: a call costs no parse while the file is
// unchanged. Its own lock, as readers do not all hold stats_lock().
struct HeldStats {
    std::mutex mu;
    HeldFile<SfxStatsDB> file;
};
HeldStats& held_stats() {
    static auto* h = new HeldStats;  // read by threads until the process ends
    return *h;
}

}  // namespace

SfxStatsDB load_sfx_stats() {
    ensure_exact_sound_keys();
    auto path = sfx_stats_path();
    if (!path) return {};
    std::lock_guard lock(held_stats().mu);
    return held_stats().file.read(*path, decoded_stats);
}

Status store_sfx_stats(const SfxStatsDB& db) {
    auto path = sfx_stats_path();
    if (!path) return fail("нет папки данных");
    if (db.damaged) keep_aside_unreadable(*path);
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    std::string text = json::encode(db);
    std::lock_guard lock(held_stats().mu);
    if (auto written = write_file_atomic(*path, text); !written) {
        held_stats().file.forget();
        return written;
    }
    SfxStatsDB kept = db;
    kept.damaged = false;
    held_stats().file.wrote(*path, std::move(text), std::move(kept));
    return {};
}

void save_sfx_stats(const SfxStatsDB& db) {
    if (auto st = store_sfx_stats(db); !st) app_log("save_sfx_stats: " + st.error());
}

namespace {

double weight_of(const SfxAiWeights& w, const std::string& event) {
    if (event == "hover") return w.hover;
    if (event == "play_short") return w.play_short;
    if (event == "play_long") return w.play_long;
    if (event == "drag") return w.drag;
    if (event == "favorite") return w.favorite;
    if (event == "apply") return w.apply;
    if (event == "copy") return w.copy;
    return 0;
}

}  // namespace

void log_sfx_event(const std::string& filename, const std::string& event_type,
                   const std::optional<std::string>& item_type,
                   const std::optional<std::string>& legacy) {
    std::lock_guard lock(stats_lock());
    auto db = load_sfx_stats();
    // More sounds than any library uses: a new one past it is not counted.
    constexpr size_t kMaxStatEntries = 200'000;
    if (!db.stats.contains(filename) && db.stats.size() >= kMaxStatEntries) return;
    if (!db.stats.contains(filename) && legacy) {
        auto old = db.stats.find(*legacy);
        if (old != db.stats.end() && old->second.type == "sound") {
            SfxStatEntry copy = old->second;
            db.stats[filename] = copy;
        }
    }
    const double weight = weight_of(db.ai_config, event_type);
    const uint64_t now = clock_slot()();
    const std::string type = item_type ? *item_type : "sound";
    auto [it, created] = db.stats.try_emplace(filename, SfxStatEntry{0, now, type});
    SfxStatEntry& e = it->second;
    if (e.type == "sound" && type != "sound") e.type = type;
    if (e.last_used != 0 && now > e.last_used) {
        double d = db.ai_config.decay_days > 0 ? db.ai_config.decay_days : 14.0;
        e.score *= std::exp(-static_cast<double>(now - e.last_used) / 86400.0 / d);
    }
    double sum = e.score + weight;
    e.score = std::isnan(sum) ? 10000.0 : std::min(sum, 10000.0);
    e.last_used = now;
    save_sfx_stats(db);
}

void log_sfx_impressions(const std::vector<std::string>& filenames) {
    if (filenames.empty()) return;
    std::lock_guard lock(stats_lock());
    auto db = load_sfx_stats();
    bool changed = false;
    for (const auto& name : filenames) {
        auto it = db.stats.find(name);
        if (it == db.stats.end()) continue;
        double v = it->second.score * 0.97 + db.ai_config.impression;
        it->second.score = std::isnan(v) ? 0.0 : std::max(v, 0.0);
        changed = true;
    }
    if (changed) save_sfx_stats(db);
}

float get_sfx_volume() {
    return load_config().sfx_volume;
}

Status set_sfx_volume(float volume) {
    return update_config([volume](Config& c) { c.sfx_volume = volume; });
}

void set_stats_clock_for_tests(StatsClock clock) {
    clock_slot() = clock ? clock : &now_secs;
}

}  // namespace cv::sfx
