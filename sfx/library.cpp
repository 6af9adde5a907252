#include "sfx/library.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "cloud/download.h"
#include "cloud/manifest.h"
#include "cloud/mirror_dirs.h"
#include "core/config.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "platform/presence.h"
#include "platform/walk.h"
#include "sfx/durations.h"
#include "sfx/key_migration.h"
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

// Each cloud row of the section's manifest to `take`, in the manifest's order.
template <class Take>
void add_cloud_rows(Section section, const SfxStatsDB& db, Take&& take) {
    auto root = section == Section::music ? cloud_lib_dir() : cloud_sfx_dir();
    if (!root) return;
    auto manifest =
        sync_cloud_manifest(*root, section == Section::music ? CloudKind::music : CloudKind::sfx);
    // What the mirror holds, from one listing rather than a look per row:
    // regular files (and links to them) only, since a folder or a pipe by a
    // sound's name is no copy of it; a listed one is then checked whole.
    const fs::path files = *root / "files";
    std::unordered_set<std::string> here;
    platform::WalkOptions listing;
    listing.max_depth = 0;
    listing.symlinks = platform::Symlinks::follow;
    (void)platform::walk_tree(files, listing, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::file) here.emplace(e.name);
        return platform::Visit::next;
    });
    const std::string prefix = files.string() + "/";
    // One row for all entries: the texts made of several parts reuse its
    // buffers, the entry's own texts move in, and every field is set anew
    // (`take` may have moved the last row's texts away).
    SfxFileRow row;
    for (auto& e : manifest.entries) {
        row.path.assign(prefix).append(e.file);
        auto dot = e.file.rfind('.');
        if (dot == std::string::npos)
            row.ext.assign(e.file);
        else
            row.ext.assign(e.file, dot + 1);
        row.rel.assign("corvanta/").append(e.file);
        row.sub.assign(e.folder);
        row.name = std::move(e.title);
        row.score = 0;
        row.last_used = 0;
        if (!db.stats.empty()) take_usage(db, sfx_item_key(row.rel), row.name, row);
        row.trim.reset();
        row.added = 0;
        row.dur = 0;
        SfxCloudInfo& c = row.cloud ? *row.cloud : row.cloud.emplace();
        c.url.assign(manifest.base).append(e.file);
        // Cached only when what is there is a whole sound: a cut download
        // or a stray "{}" under its name is not one, and the page would
        // play it.
        c.cached = here.contains(e.file) && is_whole_cloud_file(files / e.file);
        c.file = std::move(e.file);
        c.folder = std::move(e.folder);
        c.dur = e.dur;
        c.peaks = std::move(e.peaks);
        c.genres = std::move(e.genres);
        c.moods = std::move(e.moods);
        c.bpm = e.bpm;
        c.energy = e.energy;
        c.descr = std::move(e.descr);
        c.kind.assign(section == Section::music ? "" : "sfx");
        c.src = std::move(e.src);
        c.en = std::move(e.en);
        take(row);
    }
}

// The part of `rel` before its last "/" into `out` (its buffer kept).
void sub_of(const std::string& rel, std::string& out) {
    auto slash = rel.rfind('/');
    if (slash == std::string::npos)
        out.clear();
    else
        out.assign(rel, 0, slash);
}

// The file name without its last extension, as file_stem has it.
std::string_view stem_of(std::string_view name) {
    if (name == "..") return name;
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// How a finished row sorts, and where the caller keeps it.
struct SortKey {
    double usage;
    uint64_t last_used;
    size_t lower_at, lower_len;  // the lower-cased name in the listing's `lowers`
    size_t found;                // the order rows were found in
    size_t slot;                 // what the caller's `take` answered
};

// A section's rows one at a time, each finished, to `take(row)`, which keeps
// what it needs of the row (the row is reused afterwards) and answers a
// slot number; the answer is the slots in the listing's order. Cloud rows
// come first, then the audio files of the section's source folders.
template <class Take>
std::vector<size_t> build_listing(Section section, bool ai_enabled, Take&& take) {
    const auto config = load_config();
    const bool music = section == Section::music;
    const auto& sources = music ? config.music_paths : config.sfx_paths;
    const bool cloud_on = music ? config.sfx_cloud_lib : config.sfx_cloud_sfx;
    if (sources.empty() && !cloud_on) return {};

    const auto db = load_sfx_stats();
    const uint64_t now = now_secs();
    const double decay = db.ai_config.decay_days;
    std::vector<SortKey> keys;
    std::string lowers;  // every row's lower-cased name, one after another
    size_t found = 0;
    auto finish = [&](SfxFileRow& row, size_t at) {
        const size_t lower_at = lowers.size();
        to_lower_append(row.name, lowers);
        keys.push_back({ai_enabled ? usage_score(row.score, row.last_used, now, decay) : 0,
                        row.last_used, lower_at, lowers.size() - lower_at, at, take(row)});
    };
    if (cloud_on) add_cloud_rows(section, db, [&](SfxFileRow& row) { finish(row, found++); });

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
    // A split folder's row is kept or left out by its length: rows whose
    // length is still to be measured wait here.
    struct Waiting {
        SfxFileRow row;
        size_t found;
    };
    std::vector<Waiting> waiting;
    std::vector<DurationJob> jobs;
    auto kept = [&](const SfxFileRow& row) {
        const bool long_sound = row.dur >= kSplitSeconds;
        return music ? long_sound : !long_sound;
    };
    SfxFileRow row;  // one row built at a time, its buffers reused
    for (const auto& source : sources) {
        const bool split = std::find(config.split_paths.begin(), config.split_paths.end(),
                                     source) != config.split_paths.end();
        // A source that can't be read now (its drive unplugged, its folder
        // away or shut) shows what its last read found, marked away; so do
        // the drives below it that are unplugged.
        const platform::Presence presence = platform::folder_presence(source);
        const bool readable =
            presence == platform::Presence::present || presence == platform::Presence::empty;
        std::vector<std::string> away_below;
        if (readable)
            for (auto& p : platform::unplugged_points(source))
                if (p != source && platform::path_within(p, source)) away_below.push_back(p);
        std::vector<KeptFile> last_read =
            readable && away_below.empty() ? std::vector<KeptFile>{} : kept_listing(source);
        std::vector<KeptFile> read;  // what this read finds, to keep
        auto file_of = [&](const KeptFile& k) {
            AudioFile f;
            f.rel = k.rel;
            f.path = source.ends_with('/') ? source + k.rel : source + "/" + k.rel;
            f.has_meta = true;
            f.size = k.size;
            f.mtime = k.mtime;
            f.btime = k.btime;
            return f;
        };
        // Each row is made as the walk finds its file, while the walk's
        // helpers look at the folders ahead.
        auto take_file = [&](AudioFile& f, bool away) {
            if (overlapping && !seen.insert(sfx_exact_key(f.path)).second) return;
            // The library key (stored trims and durations) only where it is
            // looked up.
            const bool wants_key =
                (!music && !trims.items.empty()) || (f.has_meta && (split || !cache.empty()));
            const std::string key = wants_key ? sfx_path_key(f.path) : std::string();
            // The walk's paths are whole file paths: the name is what
            // follows the last slash.
            const auto slash = f.path.rfind('/');
            const std::string_view file_name =
                std::string_view(f.path).substr(slash == std::string::npos ? 0 : slash + 1);
            row.name.assign(stem_of(file_name));
            row.ext = lower_ext(file_name);
            row.score = 0;
            row.last_used = 0;
            row.rel.swap(f.rel);  // buffers trade places: none made per file
            sub_of(row.rel, row.sub);
            row.cloud.reset();
            if (!db.stats.empty()) take_usage(db, sfx_item_key(row.rel), row.name, row);
            row.path.swap(f.path);
            // No entries, no trim: not a path object per sound to find that out.
            row.trim.reset();
            if (!music && !trims.items.empty())
                row.trim = trim_in_use(trims, trim_folder_keys, key, row.path);
            row.added = 0;
            row.dur = 0;
            row.away = away;
            const size_t at = found++;
            if (f.has_meta && !away) {
                const uint64_t m = f.mtime > 0 ? static_cast<uint64_t>(f.mtime) : 0;
                const uint64_t c = f.btime > 0 ? static_cast<uint64_t>(f.btime) : 0;
                row.added = c ? c : m;
                auto it = cache.find(key);
                const bool cached =
                    it != cache.end() && it->second.size == f.size && it->second.mtime == m;
                if (cached) row.dur = it->second.seconds;
                if (split && !cached) {
                    jobs.push_back({row.path, key, waiting.size(), f.size, m});
                    waiting.push_back({std::move(row), at});
                    row = SfxFileRow();
                    return;
                }
                if (split && !kept(row)) return;
            } else if (f.has_meta) {
                // Away: its length only from the cache, nothing to measure.
                const uint64_t m = f.mtime > 0 ? static_cast<uint64_t>(f.mtime) : 0;
                const uint64_t c = f.btime > 0 ? static_cast<uint64_t>(f.btime) : 0;
                row.added = c ? c : m;
                auto it = cache.find(key);
                if (it != cache.end() && it->second.size == f.size && it->second.mtime == m)
                    row.dur = it->second.seconds;
                if (split && !kept(row)) return;
            }
            finish(row, at);
        };
        if (!readable) {
            for (const auto& k : last_read) {
                AudioFile f = file_of(k);
                take_file(f, true);
            }
            continue;
        }
        for_each_audio_file(source, kMaxWalkFiles, [&](AudioFile& f) {
            if (f.has_meta) read.push_back({f.rel, f.size, f.mtime, f.btime});
            take_file(f, false);
        });
        // A drive below the source that is away: its sounds as last read.
        for (const auto& k : last_read) {
            AudioFile f = file_of(k);
            if (std::none_of(away_below.begin(), away_below.end(), [&](const std::string& p) {
                    return platform::path_within(f.path, p);
                }))
                continue;
            read.push_back(k);
            take_file(f, true);
        }
        keep_listing(source, std::move(read));
        platform::remember_read(source);
    }

    if (!jobs.empty()) {
        for (const auto& r : measure_durations(jobs)) {
            waiting[r.row].row.dur = r.seconds;
            cache[r.key] = {r.size, r.mtime, r.seconds};
        }
        save_durations_cache(cache);
        for (auto& w : waiting)
            if (kept(w.row)) finish(w.row, w.found);
        // Ties keep the order the rows were found in.
        std::sort(keys.begin(), keys.end(),
                  [](const SortKey& a, const SortKey& b) { return a.found < b.found; });
    }

    const std::string_view names = lowers;
    auto lower = [&](const SortKey& k) { return names.substr(k.lower_at, k.lower_len); };
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
        if (ai_enabled) {
            if (!std::isnan(a.usage) && !std::isnan(b.usage) && a.usage != b.usage)
                return a.usage > b.usage;
            if (a.last_used != b.last_used) return a.last_used > b.last_used;
        }
        return lower(a) < lower(b);
    });
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].slot;
    return order;
}

}  // namespace

std::vector<SfxFileRow> scan_sfx_library(Section section, bool ai_enabled) {
    std::vector<SfxFileRow> rows;
    std::vector<size_t> from = build_listing(section, ai_enabled, [&](SfxFileRow& row) {
        rows.push_back(std::move(row));
        return rows.size() - 1;
    });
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

std::vector<SfxSourceState> get_sfx_sources(Section section) {
    const auto config = load_config();
    std::vector<SfxSourceState> out;
    for (const auto& source : section == Section::music ? config.music_paths : config.sfx_paths)
        out.push_back(
            {source, std::string(platform::presence_name(platform::folder_presence(source)))});
    return out;
}

void watch_sound_drives() {
    static std::mutex mu;
    static std::shared_ptr<void> listening;
    std::lock_guard lock(mu);
    if (listening) return;
    listening = platform::listen_for_mounts([](const platform::MountChange& change) {
        const auto config = load_config();
        auto touched = [&](const std::vector<std::string>& sources) {
            for (const auto* points : {&change.added, &change.removed})
                for (const auto& p : *points)
                    for (const auto& source : sources)
                        // A remembered point need not be spelt as part of
                        // the source (a source reached through a link).
                        if (p != "/" &&
                            (platform::path_within(p, source) || platform::path_within(source, p) ||
                             platform::remembered_points(source).contains(p)))
                            return true;
            return false;
        };
        Json sections = Json::array();
        if (touched(config.sfx_paths)) sections.push_back("sfx");
        if (touched(config.music_paths)) sections.push_back("music");
        if (sections.empty()) return;
        ensure_exact_sound_keys();
        emit_event("sfx-drives", Json{{"sections", std::move(sections)}});
    });
}

Json sfx_library_reply(Section section, bool ai_enabled) {
    // Each row is written as soon as it is finished, into one text in the
    // order the rows were found, while its bytes are at hand; the reply then
    // joins those texts in the listing's order. No row is kept, and the
    // reply's size is known before it is written.
    struct Span {
        size_t at, len;
    };
    std::vector<Span> spans;
    static std::atomic<size_t> last_size{0};
    json::Writer rows(last_size.load());
    const std::vector<size_t> order = build_listing(section, ai_enabled, [&](SfxFileRow& row) {
        const size_t at = rows.size();
        rows.value(row);
        spans.push_back({at, rows.size() - at});
        return spans.size() - 1;
    });
    last_size = rows.size() + rows.size() / 16;
    const std::string_view text = rows.text();
    json::Writer w(rows.size() + order.size() + 2);
    w.begin_array();
    for (size_t i = 0; i < order.size(); ++i) {
        if (i) w.comma();
        const Span& s = spans[order[i]];
        w.raw(text.data() + s.at, s.len);
    }
    w.end_array();
    return w.take_value();
}

}  // namespace cv::sfx
