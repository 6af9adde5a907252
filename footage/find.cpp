#include "footage/find.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "core/events.h"
#include "core/folder_search.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "footage/media.h"
#include "footage/state.h"
#include "platform/disks.h"
#include "platform/known_folders.h"
#include "platform/walk.h"

namespace cv::footage {

namespace {

// Names only this search leaves out, beside the ones both searches do.
const std::set<std::string_view> kSkipFolderNames = {"proxy",
                                                     "proxies",
                                                     "__macosx",
                                                     "my games",
                                                     "cacheclip",
                                                     "savegames",
                                                     "proxymedia",
                                                     "image-line",
                                                     "screenshots",
                                                     "render cache",
                                                     "user presets",
                                                     "footage_cache",
                                                     "optimizedmedia",
                                                     "resolve project library",
                                                     "adobe premiere pro auto-save",
                                                     "adobe premiere pro video previews"};

// This system's own folders right under a disk's root ("home" in the place
// of "Users": the user's known folders are walked as roots of their own).
const std::set<std::string_view> kDriveRootSkips = {
    "home",  "proc",  "sys",    "dev", "run",  "usr",  "etc", "var", "boot", "lib",
    "lib32", "lib64", "libx32", "bin", "sbin", "snap", "srv", "opt", "root", "lost+found"};

// Exported web pages (a messenger's, a site's) mark a tree here too.
const std::set<std::string_view> kMarkerNames = {"index.html", "messages.html"};

struct Category {
    const char* name;
    std::vector<std::string_view> keywords;
};
const std::vector<Category>& footage_categories() {
    static const std::vector<Category> rows = {
        {"Блики", {"light leak", "lightleak", "leak", "блик", "flare"}},
        {"Глитчи", {"glitch", "глитч"}},
        {"Плёнка", {"film", "burn", "grain", "dust", "плён", "плен"}},
        {"Дым", {"smoke", "дым", "fog", "туман"}},
        {"Конфетти и салют", {"confett", "конфет", "firework", "салют"}},
        {"Энергия и огонь", {"energy", "magic", "fire", "огон", "burst", "lightning", "electric"}},
        {"Брызги крови", {"blood", "splatter", "кров"}},
        {"Кисти и краска", {"paint", "brush", "кист", "ink"}},
        {"Переходы", {"transition", "переход", "wipe", "swipe"}},
        {"Фигуры и значки", {"shape", "icon", "фигур", "emoji", "sticker"}},
        {"Текстуры", {"textur", "paper", "бумаг"}},
        {"Маски", {"mask", "маск"}},
        {"Фоны", {"background", "backdrop", "фон"}},
        {"Блёстки", {"sparkl", "glitter", "блест", "блёст", "bokeh"}},
        {"Оверлеи", {"overlay", "оверле"}},
        {"Элементы", {"element"}},
        {"Кино", {"cinematic"}},
        {"Моушн", {"motion"}},
    };
    return rows;
}
const std::set<std::string_view> kOverlayCategories = {
    "Дым",     "Маски",    "Блики",        "Плёнка",        "Оверлеи",
    "Блёстки", "Текстуры", "Брызги крови", "Кисти и краска"};
constexpr std::string_view kCameraPrefixes[] = {"img",          "dsc",           "dscn",
                                                "dscf",         "vid",           "pxl",
                                                "mvi",          "gopr",          "gx",
                                                "dji",          "photo",         "video",
                                                "screenshot",   "снимок экрана", "screen recording",
                                                "запись экрана"};
constexpr std::string_view kPackKeywords[] = {"overlay",  "transition", "pack",    "vfx",
                                              "elements", "footage",    "stock",   "футаж",
                                              "исходник", "монтаж",     "переход", "эффект"};
const std::set<std::string_view> kGenericNames = {
    "sfx",       "sound", "music", "audio",  "sounds",   "desktop",   "звук",        "downloads",
    "documents", "звуки", "аудио", "музыка", "загрузки", "документы", "рабочий стол"};

std::mutex g_places_mutex;
std::optional<FindPlaces> g_places;

struct Listed {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
};

std::string last_component(std::string_view path) {
    std::string_view s = path;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s == "/") return {};
    size_t slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

std::string parent_of(std::string_view path) {
    std::string_view s = path;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    size_t slash = s.rfind('/');
    if (s == "/" || slash == std::string_view::npos) return {};
    return slash == 0 ? "/" : std::string(s.substr(0, slash));
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

void emit_find_progress(uint32_t visited, uint32_t found, const std::string& current) {
    if (!footage_events_ready()) return;
    Json p = Json::object();
    p["visited"] = visited;
    p["found"] = found;
    p["current"] = current;
    emit_event("footage-find-progress", p);
}

FindPlaces machine_places() {
    FindPlaces places;
    for (auto dir : {platform::downloads_dir(), platform::videos_dir(), platform::desktop_dir(),
                     platform::documents_dir()})
        if (dir) places.roots.push_back({path_to_string(*dir), 7, false});
    // Disks: the root file system and the disks mounted for the user; the
    // deeper mount first, so the walk of "/" that follows skips it.
    std::vector<std::string> drives = {"/"};
    for (const auto& d : platform::mounted_disks()) {
        std::string m = path_to_string(d.mount_point);
        if (m.starts_with("/media/") || m.starts_with("/mnt/") || m.starts_with("/run/media/"))
            drives.push_back(m);
    }
    std::sort(drives.begin(), drives.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
    for (const auto& d : drives) {
        std::error_code ec;
        if (fs::is_directory(d, ec)) places.roots.push_back({d, 6, true});
    }
    if (auto root = studio_data_dir())
        places.own_keys.push_back(footage_key(path_to_string(*root)));
    places.own_keys.push_back(footage_key(path_to_string(exports_root())));
    return places;
}

bool word_start(const std::u32string& text, size_t at) {
    if (at == 0) return true;
    char32_t c = text[at - 1];
    return !(is_word_char(c) && c != U'_');
}

bool contains_text(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::atomic<bool>& find_stop_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

void set_find_places_for_tests(std::optional<FindPlaces> places) {
    std::lock_guard lock(g_places_mutex);
    g_places = std::move(places);
}

std::optional<FolderTally> survey_folder(const std::string& path, uint32_t depth, bool is_drive,
                                         bool is_root, FindContext& ctx) {
    using Clock = std::chrono::steady_clock;
    if (find_stop_requested().load(std::memory_order_relaxed)) return std::nullopt;
    if (ctx.visited >= ctx.limits.max_folders) return std::nullopt;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - ctx.started);
    if (elapsed.count() > static_cast<int64_t>(ctx.limits.max_seconds)) return std::nullopt;
    ++ctx.visited;
    if (Clock::now() - ctx.last_progress >= std::chrono::milliseconds(200)) {
        ctx.last_progress = Clock::now();
        if (ctx.progress) ctx.progress(ctx.visited, ctx.found, utf8_lossy(path));
    }

    std::vector<Listed> entries;
    platform::WalkOptions opt;
    opt.max_depth = 0;
    opt.detail = platform::WalkDetail::size_and_time;
    opt.symlinks = platform::Symlinks::follow;
    // Sizes are counted of media files only: the rest cost no stat.
    opt.file_detail = [](std::string_view name) {
        return media_kind_of_name(name) != MediaKind::none;
    };
    auto listed = platform::walk_tree(path, opt, [&](const platform::WalkEntry& e) {
        // A link, even to a folder, counts as a file.
        bool folder = e.type == platform::EntryType::directory && !e.through_link;
        entries.push_back({utf8_lossy(e.name), folder, folder ? 0 : e.size});
        return platform::Visit::next;
    });
    if (!listed) return std::nullopt;
    if (!is_root) {
        for (const auto& e : entries) {
            std::string l = to_lower(e.name);
            if (is_software_marker(l) || kMarkerNames.contains(l)) return std::nullopt;
        }
    }
    FolderTally t;
    t.path = path;
    for (const auto& e : entries) {
        if (e.name.empty() || e.name[0] == '$' || e.name[0] == '.') continue;
        std::string full = join(path, e.name);
        if (!e.folder) {
            if (e.size == 0) continue;
            MediaKind kind = media_kind_of_name(e.name);
            if (kind == MediaKind::none) continue;
            ++t.direct, ++t.count, ++ctx.found;
            ++(kind == MediaKind::video ? t.videos : t.stills);
            t.bytes += e.size;
            if (t.stems.size() < 12) {
                size_t dot = e.name.rfind('.');
                t.stems.push_back(to_lower(dot == 0 ? std::string_view(e.name)
                                                    : std::string_view(e.name).substr(0, dot)));
            }
            // Every file here is on the disk: no cloud placeholders.
            if (t.local_files.size() < 6) t.local_files.push_back(full);
            continue;
        }
        if (depth == 0) continue;
        std::string l = to_lower(e.name);
        if (is_unsearched_folder(l, is_drive) || kSkipFolderNames.contains(l) ||
            (is_drive && kDriveRootSkips.contains(l)) || l.ends_with(".photoslibrary") ||
            (l.size() >= 4 && l.ends_with(".dra")))
            continue;
        std::string key = footage_key(full);
        bool skipped = false;
        for (const auto& k : ctx.skip_keys)
            if (path_is_within(key, k)) {
                skipped = true;
                break;
            }
        if (skipped) continue;
        if (auto child = survey_folder(full, depth - 1, false, false, ctx)) {
            t.count += child->count;
            t.videos += child->videos;
            t.stills += child->stills;
            t.folders += child->folders;
            t.media_folders += child->media_folders;
            t.bytes += child->bytes;
            t.children.push_back(std::move(*child));
        }
    }
    if (t.direct > 0) ++t.media_folders;
    if (t.count == 0) return std::nullopt;
    return t;
}

void collect_found_candidates(FolderTally& tally, bool is_root, std::vector<FolderTally>& out) {
    if (tally.count < 8) return;
    bool qualifies =
        tally.direct >= 8 || (!is_root && 10ull * tally.media_folders >= 6ull * tally.folders &&
                              (tally.direct >= 1 || tally.children.size() >= 2));
    if (qualifies) {
        out.push_back(std::move(tally));
        return;
    }
    for (auto& child : tally.children) collect_found_candidates(child, false, out);
}

std::optional<std::string> footage_category(std::string_view text) {
    std::u32string lower = utf8_decode(to_lower(text));
    for (const auto& row : footage_categories()) {
        for (auto kw : row.keywords) {
            std::u32string k = utf8_decode(kw);
            for (size_t at = lower.find(k); at != std::u32string::npos; at = lower.find(k, at + 1))
                if (word_start(lower, at)) return std::string(row.name);
        }
    }
    return std::nullopt;
}

bool is_camera_name(std::string_view stem_in) {
    std::u32string stem = utf8_decode(trim_space(stem_in));
    auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    for (auto prefix : kCameraPrefixes) {
        std::u32string p = utf8_decode(prefix);
        if (stem.size() <= p.size() || stem.compare(0, p.size(), p) != 0) continue;
        size_t i = p.size();
        while (i < stem.size() && (stem[i] == U' ' || stem[i] == U'-' || stem[i] == U'_')) ++i;
        if (i < stem.size() && digit(stem[i])) return true;
    }
    if (stem.empty() || !digit(stem[0])) return false;
    size_t n = std::min<size_t>(10, stem.size()), digits = 0;
    for (size_t i = 0; i < n; ++i) digits += digit(stem[i]);
    return digits >= 8;
}

FoundFolder summarize_found_folder(const FolderTally& tally,
                                   const std::vector<std::string>& source_keys) {
    FoundFolder f;
    f.path = utf8_lossy(tally.path);
    std::string own = last_component(f.path);
    f.name = own.empty() ? f.path : own;
    f.parent = parent_of(f.path);
    f.count = tally.count;
    f.videos = tally.videos;
    f.stills = tally.stills;
    f.bytes = tally.bytes;

    std::vector<std::string> stems;
    std::deque<const FolderTally*> queue = {&tally};
    bool full = false;
    while (!queue.empty()) {
        const FolderTally* t = queue.front();
        queue.pop_front();
        if (!t->local_files.empty() && f.sample.size() < 6) f.sample.push_back(t->local_files[0]);
        for (size_t i = 0; i < t->stems.size() && i < 4; ++i) stems.push_back(t->stems[i]);
        if (stems.size() >= 60 && f.sample.size() >= 6) {
            full = true;
            break;
        }
        for (const auto& c : t->children) queue.push_back(&c);
    }
    if (!full)
        for (size_t i = 1; i < tally.local_files.size() && f.sample.size() < 6; ++i)
            f.sample.push_back(tally.local_files[i]);

    bool camera = false;
    if (!stems.empty()) {
        size_t n = 0;
        for (const auto& s : stems) n += is_camera_name(s);
        camera = 2 * n >= stems.size();
    }
    std::optional<std::string> named = footage_category(f.name);
    if (!camera) {
        if (named) {
            f.hint = *named;
        } else {
            std::vector<std::string> texts;
            for (const auto& c : tally.children)
                if (auto name = last_component(c.path); !name.empty()) texts.push_back(name);
            texts.insert(texts.end(), stems.begin(), stems.end());
            std::map<std::string, size_t> votes;
            for (const auto& t : texts)
                if (auto cat = footage_category(t)) ++votes[*cat];
            size_t best = 0;
            std::string winner;
            for (const auto& [cat, n] : votes)
                if (n > best) best = n, winner = cat;
            if (best >= 2 && 10 * best >= 4 * texts.size()) f.hint = winner;
        }
        std::string lname = to_lower(own);
        std::string lparent = to_lower(last_component(f.parent));
        std::string both = lname + " " + lparent;
        bool generic = kGenericNames.contains(lname);
        bool keyword = false;
        for (auto k : kPackKeywords) keyword = keyword || contains_text(both, k);
        bool overlay = named && kOverlayCategories.contains(*named);
        bool video_rich = 10ull * f.videos >= 4ull * f.count;
        f.likely = !generic && (named || keyword) && (overlay || (named && keyword) || video_rich);
    }
    std::string key = footage_key(f.path);
    for (const auto& s : source_keys)
        if (path_is_within(key, s)) f.added = true;
    return f;
}

std::vector<FoundFolder> classify_footage_kind(const std::vector<FindRoot>& roots,
                                               const std::vector<std::string>& source_keys,
                                               const std::vector<std::string>& own_keys,
                                               const FindLimits& limits) {
    FindContext ctx;
    ctx.skip_keys = own_keys;
    ctx.progress = emit_find_progress;
    ctx.limits = limits;
    std::vector<std::string> walked;
    std::vector<FolderTally> candidates;
    for (const auto& root : roots) {
        std::string key = footage_key(root.path);
        bool inside = false;
        for (const auto& w : walked)
            if (path_is_within(key, w)) inside = true;
        if (inside) continue;
        walked.push_back(key);
        if (auto tally = survey_folder(root.path, root.depth, root.is_drive, true, ctx))
            collect_found_candidates(*tally, true, candidates);
        // Disks nest on this system (a disk mounted below "/"), so a walked
        // disk is kept out of the later walks as a known folder is.
        ctx.skip_keys.push_back(key);
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const FolderTally& a, const FolderTally& b) { return a.path.size() < b.path.size(); });
    std::vector<FolderTally> kept;
    std::vector<std::string> kept_keys;
    for (auto& c : candidates) {
        std::string key = footage_key(c.path);
        bool inside = false;
        for (const auto& k : kept_keys)
            if (path_is_within(key, k)) inside = true;
        if (inside) continue;
        kept_keys.push_back(key);
        kept.push_back(std::move(c));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FolderTally& a, const FolderTally& b) { return a.count > b.count; });
    if (ctx.progress) ctx.progress(ctx.visited, ctx.found, "");
    std::vector<FoundFolder> rows;
    for (const auto& t : kept) rows.push_back(summarize_found_folder(t, source_keys));
    return rows;
}

Result<std::vector<FoundFolder>> footage_find() {
    ensure_footage_state();
    find_stop_requested() = false;
    auto source_keys = with_footage([](FootageStore& s) {
        std::vector<std::string> keys;
        for (const auto& src : s.conf.sources) keys.push_back(footage_key(src));
        return keys;
    });
    try {
        std::optional<FindPlaces> chosen;
        {
            std::lock_guard lock(g_places_mutex);
            chosen = g_places;
        }
        FindPlaces places = chosen ? std::move(*chosen) : machine_places();
        auto started = std::chrono::steady_clock::now();
        auto rows =
            classify_footage_kind(places.roots, source_keys, places.own_keys, places.limits);
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        app_log(
            fmt::format("footage: найти на компьютере — {} папок за {:.1f} с", rows.size(), secs));
        return rows;
    } catch (const std::exception& e) {
        return fail(std::string("поиск не удался: ") + e.what());
    }
}

void footage_find_stop() {
    find_stop_requested() = true;
}

}  // namespace cv::footage
