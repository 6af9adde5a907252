#include "sfx/library.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include "cloud/manifest.h"
#include "cloud/mirror_dirs.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "sfx/durations.h"
#include "sfx/ranking.h"
#include "sfx/stats.h"
#include "sfx/walk_audio.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

// Score and last use: the row's key in any type, else the bare name of a sound.
void take_usage(const SfxStatsDB& db, const std::string& key, const std::string& name,
                SfxFileRow& row) {
    if (db.stats.empty()) return;
    auto it = db.stats.find(key);
    if (it == db.stats.end()) {
        it = db.stats.find(name);
        if (it != db.stats.end() && it->second.type != "sound") it = db.stats.end();
    }
    if (it == db.stats.end()) return;
    row.score = it->second.score;
    row.last_used = it->second.last_used;
}

void add_cloud_rows(Section section, const SfxStatsDB& db, std::vector<SfxFileRow>& rows) {
    auto root = section == Section::music ? cloud_lib_dir() : cloud_sfx_dir();
    if (!root) return;
    auto manifest =
        sync_cloud_manifest(*root, section == Section::music ? CloudKind::music : CloudKind::sfx);
    // What the mirror holds, from one listing rather than a look per row.
    const fs::path files = *root / "files";
    std::unordered_set<std::string> here;
    std::error_code ec;
    for (fs::directory_iterator it(files, ec), end; !ec && it != end; it.increment(ec))
        here.insert(it->path().filename().string());
    const std::string prefix = path_to_string(files) + "/";
    rows.reserve(rows.size() + manifest.entries.size());
    for (auto& e : manifest.entries) {
        SfxFileRow row;
        row.name = e.title;
        row.path = prefix + e.file;
        auto dot = e.file.rfind('.');
        row.ext = dot == std::string::npos ? e.file : e.file.substr(dot + 1);
        row.rel = "corvanta/" + e.file;
        row.sub = e.folder;
        if (!db.stats.empty()) take_usage(db, to_lower(row.rel), e.title, row);
        SfxCloudInfo c;
        c.file = e.file;
        c.url = manifest.base + e.file;
        c.folder = std::move(e.folder);
        c.dur = e.dur;
        c.peaks = std::move(e.peaks);
        c.genres = std::move(e.genres);
        c.cached = here.contains(e.file);
        c.moods = std::move(e.moods);
        c.bpm = e.bpm;
        c.energy = e.energy;
        c.descr = std::move(e.descr);
        c.kind = section == Section::music ? "" : "sfx";
        c.src = std::move(e.src);
        c.en = std::move(e.en);
        row.cloud = std::move(c);
        rows.push_back(std::move(row));
    }
}

std::string sub_of(const std::string& rel) {
    auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// The rows of a section, in the order they were found, and the order of the
// listing (indices into them).
struct Listing {
    std::vector<SfxFileRow> rows;
    std::vector<size_t> order;
};

Listing build_listing(Section section, bool ai_enabled) {
    const auto config = load_config();
    const bool music = section == Section::music;
    const auto& sources = music ? config.music_paths : config.sfx_paths;
    const bool cloud_on = music ? config.sfx_cloud_lib : config.sfx_cloud_sfx;
    Listing listing;
    std::vector<SfxFileRow>& rows = listing.rows;
    if (sources.empty() && !cloud_on) return listing;

    const auto db = load_sfx_stats();
    const uint64_t now = now_secs();
    if (cloud_on) add_cloud_rows(section, db, rows);

    TrimDb trims;
    std::vector<std::string> trim_folder_keys;
    if (!music) {
        trims = load_trim_db();
        for (const auto& f : trims.folders) trim_folder_keys.push_back(sfx_path_key(f));
    }
    auto cache = sfx_durations_cache();

    // A file is listed once even when sources overlap. Its path is the
    // source's text, "/" and the part below: only a source whose text starts
    // another's can list a path twice, so without such a pair nothing is
    // looked up. Paths compare byte for byte: "Boom.wav" and "boom.wav" are
    // two sounds.
    bool overlapping = false;
    for (size_t i = 0; i < sources.size() && !overlapping; ++i)
        for (size_t j = 0; j < sources.size() && !overlapping; ++j)
            overlapping = i != j && utf8_lossy(sources[j]).starts_with(utf8_lossy(sources[i]));
    std::unordered_set<std::string> seen;
    std::vector<size_t> split_rows;
    std::vector<DurationJob> jobs;
    for (const auto& source : sources) {
        std::error_code ec;
        if (!fs::is_directory(source, ec)) continue;
        const bool split = std::find(config.split_paths.begin(), config.split_paths.end(),
                                     source) != config.split_paths.end();
        std::vector<AudioFile> files;
        walk_audio_files(source, files);
        rows.reserve(rows.size() + files.size());
        seen.reserve(overlapping ? rows.size() + files.size() : 0);
        for (auto& f : files) {
            if (overlapping && !seen.insert(sfx_exact_key(f.path)).second) continue;
            // The library key (stored trims and durations) only where it is
            // looked up.
            const bool wants_key =
                (!music && !trims.items.empty()) || (f.has_meta && (split || !cache.empty()));
            const std::string key = wants_key ? sfx_path_key(f.path) : std::string();
            // Built where it stays: a row is large, and 100,000 of them.
            const size_t index = rows.size();
            SfxFileRow& row = rows.emplace_back();
            // The walk's paths are whole file paths: the name is what
            // follows the last slash.
            const auto slash = f.path.rfind('/');
            const std::string_view file_name =
                std::string_view(f.path).substr(slash == std::string::npos ? 0 : slash + 1);
            row.name = file_stem(file_name);
            row.ext = lower_ext(file_name);
            row.rel = std::move(f.rel);
            row.sub = sub_of(row.rel);
            if (!db.stats.empty()) take_usage(db, to_lower(trim_space(row.rel)), row.name, row);
            row.path = std::move(f.path);
            // No entries, no trim: not a path object per sound to find that out.
            if (!music && !trims.items.empty())
                row.trim = trim_in_use(trims, trim_folder_keys, key, row.path);
            if (f.has_meta) {
                const uint64_t m = f.mtime > 0 ? static_cast<uint64_t>(f.mtime) : 0;
                const uint64_t c = f.btime > 0 ? static_cast<uint64_t>(f.btime) : 0;
                row.added = c ? c : m;
                auto it = cache.find(key);
                const bool cached =
                    it != cache.end() && it->second.size == f.size && it->second.mtime == m;
                if (cached) row.dur = it->second.seconds;
                if (split) {
                    split_rows.push_back(index);
                    if (!cached) jobs.push_back({row.path, key, index, f.size, m});
                }
            }
        }
    }

    if (!jobs.empty()) {
        for (const auto& r : measure_durations(jobs)) {
            rows[r.row].dur = r.seconds;
            cache[r.key] = {r.size, r.mtime, r.seconds};
        }
        save_durations_cache(cache);
    }

    if (!split_rows.empty()) {
        std::vector<bool> drop(rows.size(), false);
        for (size_t i : split_rows) {
            const bool long_sound = rows[i].dur >= kSplitSeconds;
            drop[i] = music ? !long_sound : long_sound;
        }
        size_t w = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            if (!drop[i]) {
                if (w != i) rows[w] = std::move(rows[i]);
                ++w;
            }
        rows.resize(w);
    }

    // Each row's sort keys once, then one stable sort of indices.
    struct Keyed {
        double usage;
        uint64_t last_used;
        std::string lower;
        size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    const double decay = db.ai_config.decay_days;
    for (size_t i = 0; i < rows.size(); ++i)
        keyed.push_back({ai_enabled ? usage_score(rows[i].score, rows[i].last_used, now, decay) : 0,
                         rows[i].last_used, to_lower(rows[i].name), i});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (ai_enabled) {
            if (!std::isnan(a.usage) && !std::isnan(b.usage) && a.usage != b.usage)
                return a.usage > b.usage;
            if (a.last_used != b.last_used) return a.last_used > b.last_used;
        }
        return a.lower < b.lower;
    });
    listing.order.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) listing.order[i] = keyed[i].index;
    return listing;
}

}  // namespace

std::vector<SfxFileRow> scan_sfx_library(Section section, bool ai_enabled) {
    auto [rows, from] = build_listing(section, ai_enabled);
    // Into that order in place, one cycle of the permutation after another:
    // no second list of rows.
    for (size_t start = 0; start < from.size(); ++start) {
        if (from[start] == start) continue;
        SfxFileRow held = std::move(rows[start]);
        size_t at = start;
        while (from[at] != start) {
            rows[at] = std::move(rows[from[at]]);
            const size_t next = from[at];
            from[at] = at;
            at = next;
        }
        rows[at] = std::move(held);
        from[at] = at;
    }
    return rows;
}

Json sfx_library_reply(Section section, bool ai_enabled) {
    const Listing listing = build_listing(section, ai_enabled);
    // Written in the listing's order straight from the rows where they were
    // built: no row is moved for the sort.
    json::Writer w;
    w.array(listing.order, [&](json::Writer& out, size_t i) { out.value(listing.rows[i]); });
    return w.take_value();
}

}  // namespace cv::sfx
