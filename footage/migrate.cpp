#include "footage/migrate.h"

#include <system_error>

#include "core/folders.h"
#include "footage/cache_files.h"
#include "footage/media.h"
#include "footage/state.h"

namespace cv::footage {

namespace {

// A cache file path named after `from` names `to` instead.
void repoint(std::string& file, const std::string& from, const std::string& to) {
    if (file.empty()) return;
    const size_t slash = file.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    if (file.compare(name, from.size(), from) == 0) file.replace(name, from.size(), to);
}

template <class Map>
bool rekey_map(Map& m, const IdMoves& moves) {
    bool changed = false;
    for (const auto& [from, to] : moves) {
        auto it = m.find(from);
        if (it == m.end()) continue;
        auto value = std::move(it->second);
        m.erase(it);
        m.insert_or_assign(to, std::move(value));
        changed = true;
    }
    return changed;
}

bool rekey_id_array(Json& arr, const IdMoves& moves) {
    if (!arr.is_array()) return false;
    bool changed = false;
    for (auto& v : arr) {
        if (!v.is_string()) continue;
        auto it = moves.find(v.get<std::string>());
        if (it == moves.end()) continue;
        v = it->second;
        changed = true;
    }
    return changed;
}

bool rekey_page_data(Json& data, const IdMoves& moves) {
    if (!data.is_object() || moves.empty()) return false;
    bool changed = false;
    if (auto fav = data.find("fav"); fav != data.end()) changed |= rekey_id_array(*fav, moves);
    if (auto cols = data.find("collections"); cols != data.end() && cols->is_array())
        for (auto& c : *cols)
            if (c.is_object())
                if (auto items = c.find("items"); items != c.end())
                    changed |= rekey_id_array(*items, moves);
    if (auto used = data.find("used"); used != data.end() && used->is_object()) {
        Json moved = Json::object();
        for (auto it = used->begin(); it != used->end(); ++it) {
            auto to = moves.find(it.key());
            if (to != moves.end()) changed = true;
            moved[to == moves.end() ? it.key() : to->second] = it.value();
        }
        if (changed) *used = std::move(moved);
    }
    return changed;
}

}  // namespace

IdMoves rekey_items(std::vector<FootItem>& items) {
    IdMoves moves;
    for (auto& item : items) {
        // Only an id an earlier build made over this very path (and its
        // size and time then) moves.
        std::string id = footage_item_id(item.path);
        if (id == item.id || (item.id != footage_content_id(item.path, item.size, item.mtime) &&
                              item.id != legacy_footage_item_id(item.path, item.size, item.mtime)))
            continue;
        repoint(item.poster, item.id, id);
        repoint(item.sprite, item.id, id);
        repoint(item.preview, item.id, id);
        repoint(item.view, item.id, id);
        if (item.scrub) repoint(item.scrub->sheet, item.id, id);
        if (item.loop) repoint(item.loop->sheet, item.id, id);
        moves[item.id] = id;
        item.id = std::move(id);
    }
    return moves;
}

bool rekey_used(std::map<std::string, uint64_t>& used, const IdMoves& moves) {
    return rekey_map(used, moves);
}

bool rekey_conf(Conf& conf, const IdMoves& moves) {
    bool changed = rekey_page_data(conf.data, moves);
    for (auto& h : conf.inbox.hidden) {
        auto it = moves.find(h.text);
        if (it == moves.end()) continue;
        h.text = it->second;
        changed = true;
    }
    // Exclusions under the lower-cased key of earlier builds.
    for (const auto& src : conf.sources) {
        const std::string key = footage_key(src);
        if (conf.exclude.contains(key)) continue;
        auto old = conf.exclude.find(path_key(src));
        if (old == conf.exclude.end()) continue;
        auto list = std::move(old->second);
        conf.exclude.erase(old);
        conf.exclude[key] = std::move(list);
        changed = true;
    }
    return changed;
}

void rename_moved_previews(const std::filesystem::path& cache_dir, const IdMoves& moves) {
    if (moves.empty()) return;
    for (auto sub : kCacheFolders) {
        std::vector<std::pair<std::string, std::string>> renames;
        for_each_cache_entry(cache_dir / sub, [&](const platform::WalkEntry& e) {
            if (e.type != platform::EntryType::file) return;
            const std::string key = cache_key(e.name);
            auto it = moves.find(key);
            if (it == moves.end()) return;
            renames.emplace_back(std::string(e.name),
                                 it->second + std::string(e.name.substr(key.size())));
        });
        for (const auto& [from, to] : renames) {
            std::error_code ec;
            const auto target = cache_dir / sub / to;
            if (std::filesystem::exists(target, ec)) continue;
            std::filesystem::rename(cache_dir / sub / from, target, ec);
        }
    }
}

}  // namespace cv::footage
