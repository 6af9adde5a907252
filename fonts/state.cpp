#include "fonts/state.h"

#include "core/folders.h"
#include "core/json_member.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "platform/fonts.h"

namespace cv::fonts {

namespace {

using json::member;

const std::unordered_set<std::string_view>& style_words() {
    static const std::unordered_set<std::string_view> words = {
        "&",         "vf",        "thin",       "book",      "bold",     "semi",     "demi",
        "light",     "black",     "heavy",      "extra",     "ultra",    "normal",   "medium",
        "italic",    "regular",   "oblique",    "hairline",  "semibold", "demibold", "variable",
        "extrabold", "ultrabold", "extralight", "ultralight"};
    return words;
}

bool all_digits(std::string_view w) {
    if (w.empty()) return false;
    for (char c : w)
        if (c < '0' || c > '9') return false;
    return true;
}

// The rest of a key after a cut holds only style words and numbers
// (words split at any white space).
bool only_style_words(std::string_view rest) {
    std::string word;
    auto word_ok = [&] {
        bool ok = word.empty() || style_words().contains(word) || all_digits(word);
        word.clear();
        return ok;
    };
    for (char32_t c : utf8_decode(rest)) {
        if (!is_unicode_space(c)) {
            word += utf8_encode(std::u32string(1, c));
        } else if (!word_ok()) {
            return false;
        }
    }
    return word_ok();
}

DeleteFile& delete_hook() {
    static DeleteFile hook;
    return hook;
}

bool exists_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::mutex& fonts_lock() {
    static std::mutex mu;
    return mu;
}

std::optional<fs::path> installed_fonts_path() {
    auto dir = fonts_dir();
    if (!dir) return std::nullopt;
    return *dir / "installed.json";
}

std::optional<fs::path> font_values_path() {
    auto dir = fonts_dir();
    if (!dir) return std::nullopt;
    return *dir / "font_values.tsv";
}

Json load_installed_fonts() {
    auto path = installed_fonts_path();
    if (!path) return Json::object();
    Json v = read_json_file(*path, true);
    return v.is_object() ? v : Json::object();
}

void save_installed_fonts(const Json& installed) {
    if (auto path = installed_fonts_path()) write_json_pretty(*path, installed);
}

std::string family_key(std::string_view name) {
    std::u32string out;
    for (char32_t c : utf8_decode(to_lower(name)))
        if (c == U' ' || c == U'&' || (c != U'_' && is_word_char(c))) out += c;
    return utf8_encode(out);
}

std::vector<std::string> face_names_of_value(std::string_view value_name) {
    std::string_view head = value_name.substr(0, value_name.find(" ("));
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        size_t amp = head.find(" & ", pos);
        std::string_view part =
            head.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        out.emplace_back(trim_space(part));
        if (amp == std::string_view::npos) break;
        pos = amp + 3;
    }
    return out;
}

void add_family_keys(std::string_view face_name, std::unordered_set<std::string>& keys) {
    const std::string k = family_key(face_name);
    for (size_t c = 0; c <= k.size(); ++c) {
        if (c < k.size() && k[c] != ' ') continue;
        if (only_style_words(std::string_view(k).substr(c))) keys.insert(k.substr(0, c));
    }
}

bool swap_remove(Json& object, std::string_view key) {
    if (!object.is_object() || !object.contains(key)) return false;
    Json out = Json::object();
    auto last = std::prev(object.end());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it == last) break;
        if (it.key() == key)
            out[last.key()] = std::move(last.value());
        else
            out[it.key()] = std::move(it.value());
    }
    object = std::move(out);
    return true;
}

bool directly_in(const fs::path& path, const fs::path& folder) {
    if (!path.has_parent_path()) return false;
    auto a = path.parent_path().lexically_normal();
    auto b = folder.lexically_normal();
    auto strip = [](fs::path p) {
        std::string s = p.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    return strip(a) == strip(b);
}

void set_delete_file_for_tests(DeleteFile fn) {
    delete_hook() = std::move(fn);
}

bool delete_font_file(const fs::path& path) {
    if (delete_hook()) {
        if (!delete_hook()(path)) return false;
        forget_owned_file(path);
        return true;
    }
    // A file that is no longer the program's is left, and counts as done.
    if (auto removed = remove_owned_file(path); !removed) {
        std::error_code ec;
        if (owns_file(path) && fs::exists(fs::symlink_status(path, ec))) return false;
        forget_owned_file(path);
    }
    return true;
}

Json scan_fonts_state() {
    std::lock_guard lock(fonts_lock());
    Json installed = load_installed_fonts();
    const auto user_dir = platform::user_fonts_dir();

    if (installed.contains("_pending")) {
        Json& pending = installed["_pending"];
        if (pending.is_array()) {
            Json kept = Json::array();
            for (const auto& p : pending) {
                if (!p.is_string()) continue;
                fs::path path(p.get<std::string>());
                std::error_code ec;
                auto st = fs::symlink_status(path, ec);
                if (ec || st.type() == fs::file_type::not_found) continue;  // gone, or unreadable
                // Only files of the user's font folder are ever deleted.
                if (!user_dir || !directly_in(path, *user_dir)) continue;
                if (!delete_font_file(path)) kept.push_back(p);
            }
            if (kept.empty())
                swap_remove(installed, "_pending");
            else
                pending = std::move(kept);
        }
        save_installed_fonts(installed);
    }

    Json reported = Json::object();
    for (auto it = installed.begin(); it != installed.end(); ++it) {
        if (it.key().starts_with("_")) continue;
        const Json* files = member(it.value(), "files");
        if (!files || !files->is_array()) continue;
        bool present = false;
        Json paths = Json::array();
        for (const auto& f : *files) {
            const std::string path = text_at(f, "path");
            const Json* p = member(f, "path");
            if (p && p->is_string() && exists_regular(path)) present = true;
            paths.push_back(path);
        }
        if (!present) continue;
        const Json* at = member(it.value(), "at");
        reported[it.key()] =
            Json{{"at", at ? *at : Json(0)}, {"files", files->size()}, {"paths", std::move(paths)}};
    }

    // The faces the system knows: every font fontconfig lists, and the
    // values of our own store.
    std::unordered_set<std::string> keys;
    for (const auto& face : platform::list_font_faces())
        for (const auto& name : face_names_of_value(face.family + " " + face.style))
            add_family_keys(name, keys);
    if (auto store = font_values_path())
        for (const auto& [name, data] : platform::read_font_values(*store))
            for (const auto& face : face_names_of_value(name)) add_family_keys(face, keys);

    Json system = Json::array();
    auto catalog = fonts_catalog_in_force();
    if (const Json* families = member(*catalog, "families"); families && families->is_array()) {
        for (const auto& fam : *families) {
            const std::string id = text_at(fam, "id");
            if (reported.contains(id)) continue;
            std::string name = text_at(fam, "font_family");
            if (is_blank(name)) name = text_at(fam, "name");
            if (keys.contains(family_key(name))) system.push_back(id);
        }
    }

    Json favs = Json::array();
    if (auto dir = fonts_dir()) {
        Json stored = read_json_file(*dir / "favs.json");
        if (stored.is_array()) favs = std::move(stored);
    }
    return Json{{"installed", std::move(reported)},
                {"system", std::move(system)},
                {"favs", std::move(favs)},
                {"dir", user_dir ? utf8_lossy(user_dir->string()) : std::string()}};
}

Result<Json> fonts_fav(const std::string& id, bool on) {
    auto dir = fonts_dir();
    if (!dir) return fail("no_dir");
    const fs::path path = *dir / "favs.json";
    std::lock_guard lock(fonts_lock());
    Json list = Json::array();
    Json stored = read_json_file(path, true);
    if (stored.is_array())
        for (const auto& v : stored)
            if (v.is_string() && v.get_ref<const std::string&>() != id) list.push_back(v);
    if (on && find_catalog_family(id)) list.insert(list.begin(), id);
    write_json_pretty(path, list);
    return list;
}

}  // namespace cv::fonts
