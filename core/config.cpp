#include "core/config.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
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

// What identifies one version of config.json without reading it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A file changed less than this long ago may change again without its time
// moving (file times advance by the clock's coarse tick, and some file
// systems keep whole seconds).
constexpr int64_t kSettleNs = 2'000'000'000;

// The settings as last read or written, with the stamp of the file then.
// A read takes them while the file's stamp is the same; a stamp fresh
// enough to be racy is checked against the bytes (no parse when they are
// the ones held).
struct HeldConfig {
    bool valid = false;
    fs::path folder;
    FileStamp stamp;
    bool settled = false;
    std::string text;
    Config config;
};

HeldConfig& held() {
    static auto* h = new HeldConfig;  // read by threads until the process ends
    return *h;
}

void hold(const fs::path& folder, const FileStamp& stamp, std::string text, const Config& c) {
    auto& h = held();
    h.valid = true;
    h.folder = folder;
    h.stamp = stamp;
    h.settled = stamp.exists && now_ns() - stamp.mtime_ns >= kSettleNs;
    h.text = std::move(text);
    h.config = c;
}

Config decoded_config(const std::string& text) {
    Config out;
    auto decoded = json::decode_text<Config>(text);
    if (decoded) {
        out = std::move(*decoded);
    } else {
        app_log("load_config: config.json не прочитался (" + decoded.error() +
                "), настройки по умолчанию");
        out = default_config();
    }
    if (out.shortcut.empty()) out.shortcut = kDefaultShortcut;
    return out;
}

Config load_locked(const fs::path& folder) {
    auto file = folder / "config.json";
    auto& h = held();
    const FileStamp stamp = stamp_of(file);
    const bool same_file = h.valid && h.folder == folder && h.stamp == stamp;
    if (same_file && (h.settled || !stamp.exists)) return h.config;
    if (!stamp.exists) {
        Config out = default_config();
        hold(folder, stamp, {}, out);
        return out;
    }
    auto bytes = read_file(file);
    std::string text = (bytes && is_valid_utf8(*bytes)) ? std::move(*bytes) : std::string();
    if (same_file && text == h.text) {
        h.settled = now_ns() - stamp.mtime_ns >= kSettleNs;
        return h.config;
    }
    Config out = decoded_config(text);
    hold(folder, stamp, std::move(text), out);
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

void save_locked(const fs::path& folder, const Config& config) {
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
            held().valid = false;  // the next read sees what the file holds
            return;
        }
    }
    Config written = config;
    if (written.shortcut.empty()) written.shortcut = kDefaultShortcut;
    hold(folder, stamp_of(file), std::move(text), written);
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
    save_locked(*folder, config);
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
    save_locked(*folder, c);
}

}  // namespace cv
