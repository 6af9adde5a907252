#include "sfx/audio_finder.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/config.h"
#include "core/events.h"
#include "core/folder_search.h"
#include "core/folders.h"
#include "core/text.h"
#include "media/media.h"
#include "platform/known_folders.h"
#include "platform/walk.h"
#include "sfx/audio_find.h"
#include "sfx/keys.h"
#include "sfx/trims.h"
#include "sfx/walk_audio.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFragments = "Музыка — фрагменты";

bool is_audio_name(std::string_view name) {
    const std::string ext = lower_ext(name);
    return !ext.empty() && is_audio_ext(ext) && is_valid_utf8(name);
}

// The program's own output folders, then the trees no search enters.
bool never_entered(const std::string& name, bool at_drive_root) {
    if (name == kFragments || name == std::string(kTrimmedFolder)) return true;
    return is_unsearched_folder(to_lower(name), at_drive_root);
}

// `key` is one of `keys` or lies below one.
bool under_any(const std::string& key, const std::vector<std::string>& keys) {
    for (const auto& k : keys)
        if (key == k || is_inside_folder(key, k)) return true;
    return false;
}

struct Listed {
    std::string name;
    platform::EntryType type;
    uint64_t size;
};

bool list_folder(const std::string& path, std::vector<Listed>& out) {
    platform::WalkOptions o;
    o.max_depth = 0;
    o.symlinks = platform::Symlinks::report;
    o.detail = platform::WalkDetail::size_and_time;
    auto r = platform::walk_tree(path, o, [&](const platform::WalkEntry& e) {
        out.push_back({std::string(e.name), e.type, e.size});
        return platform::Visit::next;
    });
    return bool(r);
}

std::string name_of(const std::string& path) {
    fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();
    return utf8_lossy(name.empty() ? path : name);
}

bool looks_like_library(const std::string& path) {
    static const char* words[] = {
        "sfx",     "sound",  "звук",   "music",     "музык", "монтаж", "montage",
        "pack",    "whoosh", "swoosh", "impact",    "foley", "fx",     "samples",
        "library", "splice", "envato", "freesound", "trap",  "beat",   "transition"};
    std::string hay;
    for (const auto& part : fs::path(path)) {
        if (!hay.empty()) hay += ' ';
        hay += to_lower(utf8_lossy(part.string()));
    }
    for (const char* w : words)
        if (hay.find(w) != std::string::npos) return true;
    return false;
}

std::optional<std::string> first_sample(const AudioFolderNode& top) {
    std::vector<const AudioFolderNode*> stack{&top};
    while (!stack.empty()) {
        const AudioFolderNode* n = stack.back();
        stack.pop_back();
        if (!n->samples.empty()) return n->samples.front();
        for (const auto& c : n->children) stack.push_back(&c);
    }
    return std::nullopt;
}

}  // namespace

std::optional<AudioFolderNode> find_audio_files(const std::string& path, uint32_t depth,
                                                bool at_drive_root, bool top_level,
                                                AudioFindWalk& walk) {
    if (audio_find_stop_flag().load(std::memory_order_relaxed)) return std::nullopt;
    if (walk.folders_visited >= walk.max_folders) return std::nullopt;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - walk.started);
    if (elapsed > walk.max_time) return std::nullopt;
    ++walk.folders_visited;
    if (walk.folders_visited % 400 == 0) {
        Json payload = Json::object();
        payload["dirs"] = walk.folders_visited;
        payload["files"] = walk.files_found;
        payload["at"] = utf8_lossy(path);
        emit_event("audio-find-progress", payload);
    }
    std::vector<Listed> entries;
    if (!list_folder(path, entries)) return std::nullopt;
    if (!top_level)
        for (const auto& e : entries)
            if (is_software_marker(to_lower(e.name))) return std::nullopt;

    AudioFolderNode node;
    node.path = path;
    const fs::path base(path);
    for (const auto& e : entries) {
        if (!e.name.empty() && (e.name[0] == '$' || e.name[0] == '.')) continue;
        const std::string full = (base / e.name).string();
        if (e.type == platform::EntryType::directory) {
            if (depth == 0 || never_entered(e.name, at_drive_root)) continue;
            if (under_any(sfx_exact_key(full), walk.excluded_keys)) continue;
            auto child = find_audio_files(full, depth - 1, false, false, walk);
            if (!child) continue;
            node.total_files += child->total_files;
            node.folders += child->folders;
            node.folders_with_audio += child->folders_with_audio;
            node.bytes += child->bytes;
            node.children.push_back(std::move(*child));
        } else if (is_regular_entry(e.type, full) && is_audio_name(e.name)) {
            ++node.direct_files;
            ++node.total_files;
            ++walk.files_found;
            node.bytes += e.size;
            if (node.samples.size() < 24) node.samples.push_back(full);
        }
    }
    if (node.direct_files > 0) ++node.folders_with_audio;
    if (node.total_files == 0) return std::nullopt;
    return node;
}

void select_library_folders(AudioFolderNode node, bool top_level,
                            std::vector<AudioFolderNode>& out) {
    if (node.total_files < kMinLibraryFiles) return;
    if (node.direct_files >= kMinLibraryFiles) {
        out.push_back(std::move(node));
        return;
    }
    if (!top_level && node.folders_with_audio * 10u >= node.folders * 6u &&
        (node.direct_files >= 1 || node.children.size() >= 2)) {
        out.push_back(std::move(node));
        return;
    }
    for (auto& c : node.children) select_library_folders(std::move(c), false, out);
}

std::vector<SearchRoot> default_search_roots() {
    std::vector<SearchRoot> roots;
    for (auto dir : {platform::downloads_dir(), platform::music_dir(), platform::desktop_dir(),
                     platform::documents_dir(), platform::videos_dir()}) {
        std::error_code ec;
        if (dir && fs::is_directory(*dir, ec)) roots.push_back({dir->string(), 7, false});
    }
    // Drives here are the mounted volumes of removable and extra disks.
    std::vector<fs::path> mounts = {"/mnt", "/media"};
    if (auto home = platform::home_dir()) {
        mounts.push_back(fs::path("/media") / home->filename());
        mounts.push_back(fs::path("/run/media") / home->filename());
    }
    for (const auto& m : mounts) {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator it(m, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) found.push_back(it->path().string());
        std::sort(found.begin(), found.end());
        for (auto& f : found) roots.push_back({f, 6, true});
    }
    return roots;
}

std::vector<std::string> excluded_search_folders() {
    const Config c = load_config();
    std::vector<std::string> out;
    out.insert(out.end(), c.sfx_paths.begin(), c.sfx_paths.end());
    out.insert(out.end(), c.music_paths.begin(), c.music_paths.end());
    if (c.export_path) out.push_back(*c.export_path);
    out.push_back(exports_root().string());
    return out;
}

std::vector<AudioFindRow> scan_sound_library_dirs(const std::vector<SearchRoot>& roots,
                                                  AudioFindWalk& walk) {
    // Nested roots go in both directions: a root inside another root is
    // walked as part of it, whichever comes first; roots inside the excluded
    // folders are not walked at all.
    std::vector<std::string> keys;
    for (const auto& r : roots) keys.push_back(sfx_exact_key(r.path));
    std::vector<AudioFolderNode> candidates;
    std::vector<std::string> walked;
    for (size_t i = 0; i < roots.size(); ++i) {
        const std::string& k = keys[i];
        if (under_any(k, walk.excluded_keys) || under_any(k, walked)) continue;
        bool nested = false;
        for (size_t j = 0; j < roots.size() && !nested; ++j)
            nested =
                j != i && is_inside_folder(k, keys[j]) && !under_any(keys[j], walk.excluded_keys);
        if (nested) continue;
        walked.push_back(k);
        auto tree = find_audio_files(roots[i].path, roots[i].depth, roots[i].drive, true, walk);
        if (tree) select_library_folders(std::move(*tree), true, candidates);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return sfx_exact_key(a.path).size() < sfx_exact_key(b.path).size();
    });
    std::vector<AudioFolderNode> kept;
    std::vector<std::string> kept_keys;
    for (auto& c : candidates) {
        const std::string k = sfx_exact_key(c.path);
        if (under_any(k, kept_keys)) continue;
        kept_keys.push_back(k);
        kept.push_back(std::move(c));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.total_files > b.total_files; });
    std::vector<AudioFindRow> rows;
    for (const auto& n : kept) {
        AudioFindRow row;
        row.path = n.path;
        row.name = name_of(n.path);
        fs::path parent = fs::path(n.path).parent_path();
        row.parent = parent == fs::path(n.path) ? "" : parent.string();
        row.count = n.total_files;
        if (auto s = first_sample(n)) row.sample = *s;
        row.likely = row.count >= 20 && looks_like_library(n.path);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<AudioFindRow> scan_sound_library_dirs() {
    AudioFindWalk walk;
    for (const auto& f : excluded_search_folders()) walk.excluded_keys.push_back(sfx_exact_key(f));
    return scan_sound_library_dirs(default_search_roots(), walk);
}

std::vector<std::string> collect_audio_files(const std::string& folder) {
    std::vector<std::string> excluded;
    for (const auto& f : excluded_search_folders()) excluded.push_back(sfx_exact_key(f));
    const std::string root_key = sfx_exact_key(folder);
    std::vector<std::pair<std::string, std::string>> found;  // lower-cased key, path
    platform::WalkOptions o;
    o.max_depth = 10;
    o.symlinks = platform::Symlinks::report;
    const fs::path base(folder);
    platform::walk_tree(folder, o, [&](const platform::WalkEntry& e) {
        if (!e.name.empty() && e.name[0] == '.') {
            return e.type == platform::EntryType::directory ? platform::Visit::skip_children
                                                            : platform::Visit::next;
        }
        if (e.type == platform::EntryType::directory) {
            // The program's own outputs, and folders the search leaves out
            // (other sources, the exports), are never listed from inside.
            if (e.name == kFragments || e.name == std::string(kTrimmedFolder))
                return platform::Visit::skip_children;
            const std::string k = sfx_exact_key(std::string(e.path));
            for (const auto& x : excluded)
                if ((k == x || is_inside_folder(k, x)) && !is_inside_folder(root_key, x) &&
                    root_key != x)
                    return platform::Visit::skip_children;
            return platform::Visit::next;
        }
        if (is_audio_name(e.name) && is_regular_entry(e.type, e.path)) {
            found.emplace_back(to_lower(e.path), std::string(e.path));
            if (found.size() >= kMaxWalkFiles) return platform::Visit::stop;
        }
        return platform::Visit::next;
    });
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::vector<AudioFileRow> audio_file_rows(const std::vector<std::string>& files,
                                          const std::string& base, uint64_t offset,
                                          uint64_t limit) {
    std::vector<AudioFileRow> rows;
    const fs::path root(base);
    for (uint64_t i = offset; i < files.size() && rows.size() < limit; ++i) {
        const fs::path p(files[i]);
        AudioFileRow row;
        row.path = files[i];
        row.name = utf8_lossy(file_stem(p.filename().string()));
        const fs::path parent = p.parent_path();
        auto [r, pe] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
        // Only a parent below the previewed folder has a relative part.
        if (r == root.end() || (std::next(r) == root.end() && r->empty())) {
            fs::path rel;
            for (auto it = pe; it != parent.end(); ++it) rel /= *it;
            row.rel = rel.string();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<AudioFilesPage> list_audio_files_page(const std::string& path, uint64_t offset,
                                             uint64_t limit) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail("Папка недоступна");
    const auto files = collect_audio_files(path);
    AudioFilesPage page;
    page.total = files.size();
    page.items = audio_file_rows(files, path, offset, std::min<uint64_t>(limit, 100));
    return page;
}

}  // namespace cv::sfx

namespace cv::sfx {

std::string folder_kind_of(uint32_t short_count, uint32_t long_count) {
    const double share =
        static_cast<double>(long_count) / std::max<uint32_t>(short_count + long_count, 1);
    if (share >= 0.85) return "music";
    if (share > 0.15) return "mix";
    return "sfx";
}

AudioFolderKind classify_audio_folder(const std::string& path) {
    const auto files = collect_audio_files(path);
    const uint64_t n = files.size();
    AudioFolderKind out;
    const uint64_t take = std::min<uint64_t>(n, 60);
    for (uint64_t k = 0; k < take; ++k) {
        const uint64_t at = n > 60 ? k * n / 60 : k;
        auto d = media::probe_audio_duration(files[at]);
        if (!d) continue;
        if (*d >= 30.0)
            ++out.long_count;
        else
            ++out.short_count;
    }
    out.kind = folder_kind_of(out.short_count, out.long_count);
    return out;
}

}  // namespace cv::sfx
