#include "sfx/key_migration.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "cloud/manifest.h"
#include "cloud/mirror_dirs.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "sfx/keys.h"
#include "sfx/walk_audio.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

// folded key -> the exact keys of the present sounds that fold to it
using FoldMap = std::unordered_map<std::string, std::vector<std::string>>;

void add_key(FoldMap& map, std::string key) {
    auto& list = map[folded_key(key)];
    if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(std::move(key));
}

struct Present {
    FoldMap items;  // sfx_item_key of each sound (the page's keys)
    FoldMap paths;  // sfx_path_key of each file (trims, durations)
};

// Every sound of both sections' sources and cloud mirrors.
Present present_sounds() {
    Present p;
    const auto config = load_config();
    for (const auto* list : {&config.sfx_paths, &config.music_paths})
        for (const auto& source : *list) {
            std::error_code ec;
            if (!fs::is_directory(source, ec)) continue;
            std::vector<AudioFile> files;
            walk_audio_files(source, files);
            for (const auto& f : files) {
                add_key(p.items, sfx_item_key(f.rel));
                add_key(p.paths, sfx_path_key(f.path));
            }
        }
    for (auto [root, kind] : {std::pair{cloud_sfx_dir(), CloudKind::sfx},
                              std::pair{cloud_lib_dir(), CloudKind::music}}) {
        if (!root) continue;
        for (const auto& e : stored_cloud_manifest(*root, kind).entries)
            add_key(p.items, sfx_item_key("corvanta/" + e.file));
    }
    return p;
}

// One store's keys moved by the fold map; entries that fold from several
// present files are taken out and, where `keep` is set, noted in `folded`.
struct Mover {
    const FoldMap& map;
    std::string store;
    bool keep;
    Json& folded;
    bool changed = false;

    // The key an entry moves to; none when it goes to no file.
    std::optional<std::string> target(const std::string& key, const std::string& part,
                                      const Json& value) {
        auto it = map.find(key);
        if (it == map.end()) return key;
        if (it->second.size() == 1) {
            if (it->second.front() != key) changed = true;
            return it->second.front();
        }
        changed = true;
        if (keep) {
            std::string names;
            for (const auto& k : it->second) names += (names.empty() ? "" : ", ") + k;
            app_log("sound keys: \"" + key + "\" of " + store + " (" + part + ") stands for " +
                    std::to_string(it->second.size()) + " files (" + names +
                    "): given to neither, kept in " + kSoundKeysFile);
            folded.push_back(Json{{"store", store},
                                  {"part", part},
                                  {"key", key},
                                  {"files", it->second},
                                  {"value", value}});
        }
        return std::nullopt;
    }

    void object(Json& doc, const std::string& part) {
        auto at = doc.find(part);
        if (at == doc.end() || !at->is_object()) return;
        Json out = Json::object();
        for (auto it = at->begin(); it != at->end(); ++it) {
            if (it.key() == json::dup_mark()) continue;
            auto to = target(it.key(), part, it.value());
            if (to && !out.contains(*to)) out[*to] = it.value();
        }
        *at = std::move(out);
    }

    void array(Json& doc, const std::string& part) {
        auto at = doc.find(part);
        if (at == doc.end() || !at->is_array()) return;
        Json out = Json::array();
        for (const auto& v : *at) {
            if (!v.is_string()) {
                out.push_back(v);
                continue;
            }
            auto to = target(v.get<std::string>(), part, nullptr);
            if (to && std::find(out.begin(), out.end(), Json(*to)) == out.end()) out.push_back(*to);
        }
        *at = std::move(out);
    }
};

bool is_there(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A store's JSON, or none when it is missing or does not read (a store
// that does not read is left to its own loader's rules).
std::optional<Json> read_store(const fs::path& file) {
    auto text = read_file(file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto v = json::parse(*text);
    if (!v || !v->is_object()) return std::nullopt;
    return json::without_marks(std::move(*v));
}

void move_keys(const fs::path& dir) {
    const fs::path mark = dir / kSoundKeysFile;
    if (is_there(mark)) return;
    struct Store {
        const char* file;
        bool items;  // the page's keys, else path keys
        std::vector<const char*> objects;
        std::vector<const char*> arrays;
        bool keep;
        int indent;
    };
    const std::vector<Store> stores = {
        {"sfx_stats.json", true, {"stats"}, {}, true, -1},
        {"sfx_data_v2.json",
         true,
         {"folder_associations", "tag_associations", "kind_overrides", "names"},
         {},
         true,
         2},
        {"music_data.json",
         true,
         {"folder_associations", "tag_associations", "kind_overrides", "names"},
         {},
         true,
         2},
        {"sfx_trims.json", false, {"items"}, {"files", "off"}, true, -1},
    };
    bool any = is_there(dir / "sfx_durs.json");
    for (const auto& s : stores) any = any || is_there(dir / s.file);
    Json folded = Json::array();
    if (any) {
        const Present present = present_sounds();
        for (const auto& s : stores) {
            auto doc = read_store(dir / s.file);
            if (!doc) continue;
            Mover m{s.items ? present.items : present.paths, s.file, s.keep, folded};
            for (const char* part : s.objects) m.object(*doc, part);
            for (const char* part : s.arrays) m.array(*doc, part);
            if (!m.changed) continue;
            const std::string text =
                doc->dump(s.indent, ' ', false, Json::error_handler_t::replace);
            if (auto st = write_file_atomic(dir / s.file, text); !st)
                app_log("sound keys: " + std::string(s.file) + ": " + st.error());
        }
        // The durations cache is a cache: what folds from several files is
        // measured again.
        if (auto doc = read_store(dir / "sfx_durs.json")) {
            Json wrapped = Json{{"d", std::move(*doc)}};
            Mover m{present.paths, "sfx_durs.json", false, folded};
            m.object(wrapped, "d");
            if (m.changed) (void)write_file_atomic(dir / "sfx_durs.json", wrapped["d"].dump());
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    Json record = {{"keys", "exact"}};
    if (!folded.empty()) record["folded"] = std::move(folded);
    if (auto st =
            write_file_atomic(mark, record.dump(2, ' ', false, Json::error_handler_t::replace));
        !st)
        app_log("sound keys: " + std::string(kSoundKeysFile) + ": " + st.error());
}

}  // namespace

void ensure_exact_sound_keys() {
    static thread_local bool inside = false;
    if (inside) return;
    auto dir = app_data_dir();
    if (!dir) return;
    static std::mutex mu;
    static std::set<std::string> done;
    std::lock_guard lock(mu);
    const std::string at = dir->string();
    if (done.contains(at)) return;
    inside = true;
    try {
        move_keys(*dir);
    } catch (const std::exception& e) {
        app_log(std::string("sound keys: ") + e.what());
    }
    inside = false;
    done.insert(at);
}

}  // namespace cv::sfx
