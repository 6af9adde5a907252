#include "core/config.h"

#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/held_file.h"
#include "core/log.h"
#include "core/text.h"

namespace cv {

namespace {

// The config lock: one load, one save, or one whole update at a time.
std::mutex& config_lock() {
    static std::mutex mu;
    return mu;
}

// The settings as last read or written (see core/held_file.h).
HeldFile<Config>& held() {
    static auto* h = new HeldFile<Config>;  // read by threads until the process ends
    return *h;
}

// The record the file's text holds: a value that does not read (out of its
// range, of the wrong kind) takes its default alone, so one bad value never
// costs the other settings or the sign-in. Only a text that is no JSON
// object at all gives the defaults.
std::optional<Config> config_of_text(const std::string& text, std::vector<std::string>& fallen) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto decoded = json::decode_each_key<Config>(*value, default_config(), fallen);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

Config decoded_config(const std::string& text) {
    Config out;
    std::vector<std::string> fallen;
    if (auto decoded = config_of_text(text, fallen)) {
        out = std::move(*decoded);
        for (const auto& why : fallen)
            app_log("load_config: значение в config.json не прочиталось (" + why +
                    "), для него беру значение по умолчанию");
    } else {
        auto strict = json::decode_text<Config>(text);
        app_log("load_config: config.json не прочитался (" +
                (strict ? std::string("не объект") : strict.error()) + "), настройки по умолчанию");
        out = default_config();
    }
    if (out.shortcut.empty()) out.shortcut = kDefaultShortcut;
    // Earlier versions stored a sign-in reply's token with its line end, and
    // the token goes with every request: it is read without it.
    if (out.license_token) {
        out.license_token = std::string(trim_space(*out.license_token));
        if (out.license_token->empty()) out.license_token.reset();
    }
    return out;
}

Config load_locked(const fs::path& folder) {
    return held().read(folder / "config.json", [](const std::optional<std::string>& text) {
        if (!text) return default_config();
        return decoded_config(is_valid_utf8(*text) ? *text : std::string());
    });
}

// Whether the file there now would be lost if overwritten: it exists and
// is no record at all. A record with a bad value is read around that value
// and saved with its default there.
bool holds_unreadable_config(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    auto bytes = read_file(file);
    if (!bytes || !is_valid_utf8(*bytes)) return true;
    std::vector<std::string> fallen;
    return !config_of_text(*bytes, fallen).has_value();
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

Status save_locked(const fs::path& folder, const Config& config) {
    std::string text = json::encode(config);
    auto file = folder / "config.json";
    // Nothing the user had may be lost to a parse error: keep it aside once.
    if (holds_unreadable_config(file))
        keep_aside_unreadable(file);
    else
        text = with_unknown_keys(file, std::move(text));
    // The file holds the account token: owner-only.
    if (!write_file_atomic(file, text, FileAccess::owner_only)) {
        if (auto direct = write_file_direct(file, text, FileAccess::owner_only); !direct) {
            app_log("save_config: ошибка записи config.json: " + direct.error());
            held().forget();  // the next read sees what the file holds
            return fail("настройки не сохранены: " + direct.error());
        }
    }
    Config written = config;
    if (written.shortcut.empty()) written.shortcut = kDefaultShortcut;
    held().wrote(file, std::move(text), std::move(written));
    return {};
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
    std::lock_guard lock(config_lock());
    (void)save_locked(*folder, config);
}

Status update_config(const std::function<void(Config&)>& change) {
    auto folder = app_data_dir();
    if (!folder) {
        app_log("load_config: не удалось определить app_data_dir, использую дефолт");
        Config c = default_config();
        change(c);
        app_log("save_config: не удалось определить app_data_dir, конфиг не сохранён");
        return fail(std::string("настройки не сохранены: не найдена папка настроек"));
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    std::lock_guard lock(config_lock());
    Config c = load_locked(*folder);
    change(c);
    return save_locked(*folder, c);
}

}  // namespace cv
