#include "effects/presets.h"

#include <ctime>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "resolve/folders.h"
#include "service/http.h"
#include "service/http_reason.h"
#include "service/identity.h"

namespace cv::effects {

namespace {

std::mutex g_clock_mutex;
PresetsClock g_clock = nullptr;

uint64_t now_millis() {
    {
        std::lock_guard lock(g_clock_mutex);
        if (g_clock) return g_clock();
    }
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

std::string utc_date(uint64_t millis) {
    const time_t secs = time_t(millis / 1000);
    tm t{};
    ::gmtime_r(&secs, &t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

MyPreset* find_first(std::vector<MyPreset>& list, const std::string& id) {
    for (auto& p : list)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

void set_presets_clock_for_tests(PresetsClock clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = clock;
}

std::optional<fs::path> my_presets_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "my_presets.json";
}

std::mutex& presets_lock() {
    static std::mutex m;
    return m;
}

PresetList load_my_presets() {
    PresetList out;
    auto path = my_presets_path();
    if (!path) return out;
    std::error_code ec;
    if (!fs::exists(*path, ec) || ec) return out;
    out.state = StoreState::unreadable;
    auto bytes = read_file(*path);
    if (!bytes || !is_valid_utf8(*bytes)) return out;
    auto list = json::decode_text<std::vector<MyPreset>>(*bytes);
    if (!list) return out;
    out.presets = std::move(*list);
    out.state = StoreState::ok;
    return out;
}

Status save_my_presets(const std::vector<MyPreset>& presets) {
    auto path = my_presets_path();
    if (!path) return std::unexpected(std::string("нет папки данных программы"));
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (load_my_presets().state == StoreState::unreadable) keep_aside_unreadable(*path);
    return write_file_atomic(*path, pretty(json::to_json(presets)));
}

Status change_my_presets(const std::function<bool(std::vector<MyPreset>&)>& change) {
    std::lock_guard lock(presets_lock());
    auto list = load_my_presets();
    if (!change(list.presets)) return {};
    return save_my_presets(list.presets);
}

Json respond_my_presets(const std::vector<MyPreset>& presets) {
    return json::to_json(presets);
}

Result<std::string> save_my_preset(const std::string& name, const std::string& description,
                                   const std::string& folder, const std::string& preset_type,
                                   const std::string& code) {
    std::string id;
    auto saved = change_my_presets([&](std::vector<MyPreset>& list) {
        MyPreset p;
        id = "preset_" + std::to_string(now_millis());
        p.id = id;
        p.name = name;
        p.description = description;
        p.folder = folder;
        p.preset_type = preset_type;
        p.code = code;
        p.created_at = utc_date(now_millis());
        list.push_back(std::move(p));
        return true;
    });
    if (!saved) return std::unexpected(saved.error());
    return id;
}

Status log_preset_use(const std::string& id) {
    return change_my_presets([&](std::vector<MyPreset>& list) {
        if (auto* p = find_first(list, id)) {
            p->use_count = p->use_count == UINT32_MAX ? p->use_count : p->use_count + 1;
            p->last_used_ts = now_millis() / 1000;
        }
        return true;
    });
}

Status rename_my_preset(const std::string& id, const std::string& name,
                        const std::string& description, const std::string& folder) {
    return change_my_presets([&](std::vector<MyPreset>& list) {
        if (auto* p = find_first(list, id)) {
            p->name = name;
            p->description = description;
            p->folder = folder;
        }
        return true;
    });
}

Status update_my_preset(const std::string& id, const std::string& name,
                        const std::string& description, const std::string& folder,
                        const std::string& code, const std::string& preset_type) {
    return change_my_presets([&](std::vector<MyPreset>& list) {
        if (auto* p = find_first(list, id)) {
            p->name = name;
            p->description = description;
            p->folder = folder;
            if (!is_blank(code)) p->code = code;
            if (!is_blank(preset_type)) p->preset_type = preset_type;
        }
        return true;
    });
}

Status delete_my_preset(const std::string& id) {
    return change_my_presets([&](std::vector<MyPreset>& list) {
        std::erase_if(list, [&](const MyPreset& p) { return p.id == id; });
        return true;
    });
}

Status set_custom_preset_installed(const std::string& id, bool installed) {
    bool found = false;
    auto saved = change_my_presets([&](std::vector<MyPreset>& list) {
        auto* p = find_first(list, id);
        if (!p) return false;
        found = true;
        p->installed = installed;
        return true;
    });
    if (!saved) return saved;
    if (!found) return std::unexpected(std::string("Пресет не найден"));
    return {};
}

std::vector<std::string> get_preset_folders() {
    return load_config().preset_folders;
}

void create_preset_folder(const std::string& name) {
    update_config([&](Config& c) {
        for (const auto& f : c.preset_folders)
            if (f == name) return;
        c.preset_folders.push_back(name);
    });
}

Status delete_preset_folder(const std::string& name) {
    update_config([&](Config& c) { std::erase(c.preset_folders, name); });
    return change_my_presets([&](std::vector<MyPreset>& list) {
        std::erase_if(list, [&](const MyPreset& p) { return p.folder == name; });
        return true;
    });
}

std::string sanitize_preset_name(std::string_view text) {
    std::u32string out;
    for (char32_t c : utf8_decode(text)) {
        const bool keep = c == U' ' || c == U'-' || c == U'_' || is_word_char(c);
        out.push_back(keep ? c : U'_');
    }
    return std::string(trim_space(utf8_encode(out)));
}

Status install_custom_preset_to_davinci(const std::string& name, const std::string& preset_type,
                                        const std::string& code,
                                        const std::optional<std::string>& folder) {
    auto root = resolve::fusion_templates_dir();
    if (!root) return std::unexpected(std::string("APPDATA не задан"));
    const std::string kind_lower = to_lower(preset_type);
    const char* kind = kind_lower == "generators" ? "Generators"
                       : kind_lower == "titles"   ? "Titles"
                                                  : "Effects";
    fs::path target = *root / "Edit" / kind / "Corvanta Studio" / "User Presets";
    if (folder && !is_blank(*folder)) {
        const std::string level = sanitize_preset_name(*folder);
        if (!level.empty()) target /= level;
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    const std::string_view trimmed = trim_space(code);
    const std::string content = !trimmed.empty() && trimmed.front() == '{'
                                    ? code
                                    : "{ Tools = ordered() { " + code + " } }";
    return write_file_atomic(target / (sanitize_preset_name(name) + ".setting"), content);
}

namespace {

struct PresetsSyncResponse {
    std::string status;
    std::optional<std::vector<MyPreset>> presets;
};
auto json_record(PresetsSyncResponse*) {
    using namespace json;
    using R = PresetsSyncResponse;
    return record<R>("PresetsSyncResponse", field("status", &R::status, required),
                     field("presets", &R::presets));
}

bool status_is_success(std::string_view status) {
    const std::string s = to_lower(trim_space(status));
    return s == "ok" || s == "success" || s == "synced";
}

}  // namespace

Result<std::string> sync_presets_cloud(const std::string& email) {
    std::string action;
    std::string presets_json;
    {
        std::lock_guard lock(presets_lock());
        auto list = load_my_presets();
        // An unreadable file would push an empty list over the account's.
        if (list.state == StoreState::unreadable)
            return std::unexpected(
                std::string("Файл пресетов не читается: синхронизация отменена"));
        action = list.state == StoreState::missing ? "sync" : "replace";
        presets_json = json::dump(json::to_json(list.presets));
    }
    const service::FormFields form = {{"email", email},
                                      {"token", service::stored_auth_token()},
                                      {"presets", presets_json},
                                      {"action", action}};
    auto reply = service::http_post(service::telemetry_http_client(),
                                    service::service_url("api_sync_presets.php"),
                                    service::kFormType, service::form_encode(form));
    if (!reply) return std::unexpected("Network error: " + reply.error());
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected("Server error: " + service::status_with_reason(reply->status));
    auto parsed = json::decode_text<PresetsSyncResponse>(reply->body);
    if (!parsed) return std::unexpected(parsed.error());
    if (!status_is_success(parsed->status))
        return std::unexpected("Server error: " + parsed->status);
    if (action == "sync" && parsed->presets && !parsed->presets->empty()) {
        std::lock_guard lock(presets_lock());
        // A preset saved meanwhile made a store: keep it, the next sync sends it.
        if (load_my_presets().state == StoreState::missing) {
            auto saved = save_my_presets(*parsed->presets);
            if (!saved) return std::unexpected(saved.error());
        }
    }
    return std::string("Synced");
}

}  // namespace cv::effects
