#include "core/config.h"

#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"

namespace cv {

namespace {

// The config lock: one load, one save, or one whole update at a time.
std::mutex& config_lock() {
    static std::mutex mu;
    return mu;
}

Config load_locked(const fs::path& folder) {
    auto file = folder / "config.json";
    std::error_code ec;
    Config out;
    if (!fs::exists(file, ec)) {
        out = default_config();
    } else {
        auto bytes = read_file(file);
        std::string text = (bytes && is_valid_utf8(*bytes)) ? std::move(*bytes) : std::string();
        auto decoded = json::decode_text<Config>(text);
        if (decoded) {
            out = std::move(*decoded);
        } else {
            app_log("load_config: config.json не прочитался (" + decoded.error() +
                    "), настройки по умолчанию");
            out = default_config();
        }
    }
    if (out.shortcut.empty()) out.shortcut = kDefaultShortcut;
    return out;
}

// Whether the file there now would be lost if overwritten: it exists and
// does not decode.
bool holds_unreadable_config(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    auto bytes = read_file(file);
    if (!bytes || !is_valid_utf8(*bytes)) return true;
    return !json::decode_text<Config>(*bytes).has_value();
}

// `text` (the record, one object) with every key of the file there now that
// the record does not know appended, in the file's order: a newer version's
// settings survive a save by this one.
std::string with_unknown_keys(const fs::path& file, std::string text) {
    auto bytes = read_file(file);
    if (!bytes) return text;
    auto current = json::parse(*bytes);
    auto written = json::parse(text);
    if (!current || !current->is_object() || !written || !written->is_object() ||
        !text.ends_with('}'))
        return text;
    std::string extra;
    for (const auto& [key, value] : current->items()) {
        if (written->contains(key)) continue;
        extra += ',';
        extra += json::dump(Json(key));
        extra += ':';
        extra += json::dump(value);
    }
    if (extra.empty()) return text;
    text.pop_back();
    if (written->empty()) extra.erase(0, 1);
    return text + extra + "}";
}

void save_locked(const fs::path& folder, std::string text) {
    auto file = folder / "config.json";
    // Nothing the user had may be lost to a parse error: keep it aside once.
    if (holds_unreadable_config(file))
        keep_aside_unreadable(file);
    else
        text = with_unknown_keys(file, std::move(text));
    // The file holds the account token: owner-only.
    if (write_file_atomic(file, text, FileAccess::owner_only)) return;
    if (auto direct = write_file_direct(file, text, FileAccess::owner_only); !direct)
        app_log("save_config: ошибка записи config.json: " + direct.error());
}

}  // namespace

Config default_config() {
    Config c;
    c.shortcut = kDefaultShortcut;
    c.delay = 0.5f;
    c.sfx_volume = 0.3f;
    return c;
}

Config load_config() {
    auto folder = app_data_dir();
    if (!folder) {
        app_log("load_config: не удалось определить app_data_dir, использую дефолт");
        return default_config();
    }
    std::lock_guard lock(config_lock());
    return load_locked(*folder);
}

void save_config(const Config& config) {
    auto folder = app_data_dir();
    if (!folder) {
        app_log("save_config: не удалось определить app_data_dir, конфиг не сохранён");
        return;
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    std::string text = json::encode(config);
    std::lock_guard lock(config_lock());
    save_locked(*folder, text);
}

void update_config(const std::function<void(Config&)>& change) {
    auto folder = app_data_dir();
    if (!folder) {
        app_log("load_config: не удалось определить app_data_dir, использую дефолт");
        Config c = default_config();
        change(c);
        app_log("save_config: не удалось определить app_data_dir, конфиг не сохранён");
        return;
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    std::lock_guard lock(config_lock());
    Config c = load_locked(*folder);
    change(c);
    save_locked(*folder, json::encode(c));
}

}  // namespace cv
