#include "sfx/key_migration.h"

#include <algorithm>
#include <filesystem>
#include <map>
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
#include "core/path_text.h"
#include "core/text.h"
#include "platform/presence.h"
#include "sfx/keys.h"
#include "sfx/source_memory.h"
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

// The keys of the sounds of sources whose keys moved already: exact keys,
// which a later move (of a source that was away) leaves where they are.
struct Exact {
    std::set<std::string> items;
    std::set<std::string> paths;
};

// Both sections' sources, each once.
std::vector<std::string> all_sources() {
    const auto config = load_config();
    std::vector<std::string> out;
    for (const auto* list : {&config.sfx_paths, &config.music_paths})
        for (const auto& source : *list)
            if (std::find(out.begin(), out.end(), source) == out.end()) out.push_back(source);
    return out;
}

// Whether a source can be read now; one whose drive is away, that is not
// there or can't be listed waits (its keys move once it is read).
bool readable_now(const std::string& source) {
    const auto p = platform::folder_presence(source);
    return p == platform::Presence::present || p == platform::Presence::empty;
}

// Every sound of the given sources, and of the cloud mirrors when asked.
Present present_sounds(const std::vector<std::string>& sources, bool cloud) {
    Present p;
    for (const auto& source : sources) {
        std::vector<AudioFile> files;
        walk_audio_files(source, files);
        for (const auto& f : files) {
            add_key(p.items, sfx_item_key(f.rel));
            add_key(p.paths, sfx_path_key(f.path));
        }
    }
    if (!cloud) return p;
    for (auto [root, kind] : {std::pair{cloud_sfx_dir(), CloudKind::sfx},
                              std::pair{cloud_lib_dir(), CloudKind::music}}) {
        if (!root) continue;
        for (const auto& e : stored_cloud_manifest(*root, kind).entries)
            add_key(p.items, sfx_item_key("corvanta/" + e.file));
    }
    return p;
}

// Every sound key of the sources done, read now or, for one away, as it was
// last read (sfx/source_memory.h).
Exact exact_sounds(const std::vector<std::string>& sources) {
    Exact e;
    for (const auto& source : sources) {
        const auto p = platform::folder_presence(source);
        if (p == platform::Presence::present || p == platform::Presence::empty) {
            std::vector<AudioFile> files;
            walk_audio_files(source, files);
            for (const auto& f : files) {
                e.items.insert(sfx_item_key(f.rel));
                e.paths.insert(sfx_path_key(f.path));
            }
            continue;
        }
        for (const auto& k : kept_listing(source)) {
            e.items.insert(sfx_item_key(k.rel));
            e.paths.insert(
                sfx_path_key(source.ends_with('/') ? source + k.rel : source + "/" + k.rel));
        }
    }
    return e;
}

// One store's keys moved by the fold map; entries that fold from several
// present files are taken out and, where `keep` is set, noted in `folded`.
// A key in `exact` (a sound of a source done before) stays.
struct Mover {
    const FoldMap& map;
    std::string store;
    bool keep;
    Json& folded;
    const std::set<std::string>& exact;
    bool changed = false;

    // The key an entry moves to; none when it goes to no file.
    std::optional<std::string> target(const std::string& key, const std::string& part,
                                      const Json& value) {
        if (exact.contains(key)) return key;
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

// Path keys of earlier builds joined folders with "\\" (and a name's own
// "\\" read the same): the stores' path keys take "/" again, once per
// profile ("sep" in the mark). The page's keys always had "/".
void slash_path_keys(const fs::path& dir) {
    const fs::path mark = dir / kSoundKeysFile;
    std::optional<Json> record;
    if (is_there(mark)) {
        record = read_store(mark);
        if (!record || record->value("sep", "") == "/") return;
    }
    auto slashed = [](std::string key) {
        std::replace(key.begin(), key.end(), '\\', '/');
        return key;
    };
    auto object = [&](Json& doc, const char* part) {
        auto at = doc.find(part);
        if (at == doc.end() || !at->is_object()) return false;
        Json out = Json::object();
        for (auto it = at->begin(); it != at->end(); ++it)
            if (it.key() != json::dup_mark()) out[slashed(it.key())] = it.value();
        const bool changed = out != *at;
        *at = std::move(out);
        return changed;
    };
    auto array = [&](Json& doc, const char* part) {
        auto at = doc.find(part);
        if (at == doc.end() || !at->is_array()) return false;
        bool changed = false;
        for (auto& v : *at)
            if (v.is_string()) {
                std::string to = slashed(v.get<std::string>());
                changed = changed || to != v.get<std::string>();
                v = std::move(to);
            }
        return changed;
    };
    if (auto doc = read_store(dir / "sfx_trims.json")) {
        const bool a = object(*doc, "items");
        const bool b = array(*doc, "files");
        const bool c = array(*doc, "off");
        if (a || b || c)
            if (auto st =
                    write_file_atomic(dir / "sfx_trims.json",
                                      doc->dump(-1, ' ', false, Json::error_handler_t::replace));
                !st)
                app_log("sound keys: sfx_trims.json: " + st.error());
    }
    if (auto doc = read_store(dir / "sfx_durs.json")) {
        Json wrapped = Json{{"d", std::move(*doc)}};
        if (object(wrapped, "d"))
            (void)write_file_atomic(dir / "sfx_durs.json", wrapped["d"].dump());
    }
    if (!record) return;  // the move writes the mark
    (*record)["sep"] = "/";
    if (auto st =
            write_file_atomic(mark, record->dump(2, ' ', false, Json::error_handler_t::replace));
        !st)
        app_log("sound keys: " + std::string(kSoundKeysFile) + ": " + st.error());
}

// The sources whose keys are still to move: every source at the first
// start of this version, then those that could not be read then ("pending"
// in the mark). None when the move is complete.
std::optional<std::vector<std::string>> sources_to_do(const fs::path& mark, Json& record) {
    if (!is_there(mark)) return all_sources();
    auto doc = read_store(mark);
    if (!doc) return std::nullopt;
    record = std::move(*doc);
    auto at = record.find("pending");
    if (at == record.end() || !at->is_array() || at->empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *at)
        if (v.is_string()) out.push_back(path_from_text(v.get<std::string>()));
    return out;
}

// Moves the keys of the sources not yet done that can be read now; answers
// the sources still waiting.
std::vector<std::string> move_keys(const fs::path& dir) {
    const fs::path mark = dir / kSoundKeysFile;
    Json record = {{"keys", "exact"}};
    const bool first = !is_there(mark);
    const auto to_do = sources_to_do(mark, record);
    if (!to_do) return {};
    std::vector<std::string> now, waiting;
    for (const auto& source : *to_do) (readable_now(source) ? now : waiting).push_back(source);
    if (!first && now.empty()) return waiting;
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
    if (auto was = record.find("folded"); was != record.end() && was->is_array())
        folded = std::move(*was);
    // Nothing stored yet: nothing can wait for a drive either.
    if (!any) waiting.clear();
    if (any) {
        const Present present = present_sounds(now, first);
        // A source that was away: the keys the earlier move gave to the
        // sources done then (and those the user made since) are theirs.
        Exact exact;
        if (!first) {
            std::vector<std::string> done;
            for (const auto& source : all_sources())
                if (std::find(to_do->begin(), to_do->end(), source) == to_do->end())
                    done.push_back(source);
            exact = exact_sounds(done);
        }
        for (const auto& s : stores) {
            auto doc = read_store(dir / s.file);
            if (!doc) continue;
            Mover m{s.items ? present.items : present.paths, s.file, s.keep, folded,
                    s.items ? exact.items : exact.paths};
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
            Mover m{present.paths, "sfx_durs.json", false, folded, exact.paths};
            m.object(wrapped, "d");
            if (m.changed) (void)write_file_atomic(dir / "sfx_durs.json", wrapped["d"].dump());
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    record["keys"] = "exact";
    record["sep"] = "/";
    if (!folded.empty())
        record["folded"] = std::move(folded);
    else
        record.erase("folded");
    if (waiting.empty()) {
        record.erase("pending");
    } else {
        Json pending = Json::array();
        for (const auto& source : waiting) pending.push_back(path_to_text(source));
        record["pending"] = std::move(pending);
        app_log("sound keys: " + std::to_string(waiting.size()) +
                " source(s) could not be read; their keys move once they are");
    }
    if (auto st =
            write_file_atomic(mark, record.dump(2, ' ', false, Json::error_handler_t::replace));
        !st)
        app_log("sound keys: " + std::string(kSoundKeysFile) + ": " + st.error());
    return waiting;
}

}  // namespace

void ensure_exact_sound_keys() {
    static thread_local bool inside = false;
    if (inside) return;
    auto dir = app_data_dir();
    if (!dir) return;
    static std::mutex mu;
    // Per profile: the sources still waiting to be read (none: done).
    static std::map<std::string, std::vector<std::string>> done;
    std::lock_guard lock(mu);
    const std::string at = dir->string();
    if (auto it = done.find(at); it != done.end()) {
        // A source away at the first start moves once it can be read.
        if (std::none_of(it->second.begin(), it->second.end(), readable_now)) return;
    }
    inside = true;
    std::vector<std::string> waiting;
    try {
        slash_path_keys(*dir);
        waiting = move_keys(*dir);
    } catch (const std::exception& e) {
        app_log(std::string("sound keys: ") + e.what());
    }
    inside = false;
    done[at] = std::move(waiting);
}

}  // namespace cv::sfx
