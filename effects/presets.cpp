#include "effects/presets.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/held_file.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "resolve/folders.h"
#include "service/http.h"
#include "service/http_reason.h"
#include "service/identity.h"

namespace cv::effects {

namespace {

std::mutex g_presets_clock_mutex;
PresetsClock g_presets_clock = nullptr;

uint64_t now_millis() {
    {
        std::lock_guard lock(g_presets_clock_mutex);
        if (g_presets_clock) return g_presets_clock();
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

std::string indented_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

MyPreset* find_first(std::vector<MyPreset>& list, const std::string& id) {
    for (auto& p : list)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

void set_presets_clock_for_tests(PresetsClock clock) {
    std::lock_guard lock(g_presets_clock_mutex);
    g_presets_clock = clock;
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

namespace {

// The store as last read or written: a call costs no parse while the file is
// unchanged. Its own lock, as some readers do not hold presets_lock().
struct HeldPresets {
    std::mutex mu;
    HeldFile<PresetList> file;
};
HeldPresets& held_presets() {
    static auto* h = new HeldPresets;  // read by threads until the process ends
    return *h;
}

PresetList decoded_presets(const std::optional<std::string>& text) {
    PresetList out;
    if (!text) return out;
    out.state = StoreState::unreadable;
    if (text->empty() || !is_valid_utf8(*text)) return out;
    auto list = json::decode_text<std::vector<MyPreset>>(*text);
    if (!list) return out;
    out.presets = std::move(*list);
    out.state = StoreState::ok;
    return out;
}

}  // namespace

PresetList load_my_presets() {
    auto path = my_presets_path();
    if (!path) return {};
    std::lock_guard lock(held_presets().mu);
    return held_presets().file.read(*path, decoded_presets);
}

Status save_my_presets(const std::vector<MyPreset>& presets) {
    auto path = my_presets_path();
    if (!path) return std::unexpected(std::string("нет папки данных программы"));
    if (presets.size() > kMaxMyPresets)
        return std::unexpected("Пресетов было бы больше " + std::to_string(kMaxMyPresets) +
                               ": удалите ненужные и сохраните снова");
    std::string text = indented_json(json::to_json(presets));
    if (text.size() > kMaxMyPresetsBytes)
        return std::unexpected("Пресеты заняли бы больше " +
                               std::to_string(kMaxMyPresetsBytes / (1024 * 1024)) +
                               " МБ: удалите ненужные и сохраните снова");
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (load_my_presets().state == StoreState::unreadable) keep_aside_unreadable(*path);
    std::lock_guard lock(held_presets().mu);
    if (auto written = write_file_atomic(*path, text); !written) {
        held_presets().file.forget();
        return written;
    }
    held_presets().file.wrote(*path, std::move(text), PresetList{presets, StoreState::ok});
    return {};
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
            p->updated_at = now_millis();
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
            p->updated_at = now_millis();
        }
        return true;
    });
}

namespace {
Status take_out_preset_file(const std::string& id);
}  // namespace

Status delete_my_preset(const std::string& id) {
    std::lock_guard lock(presets_lock());
    auto list = load_my_presets();
    std::erase_if(list.presets, [&](const MyPreset& p) { return p.id == id; });
    if (auto saved = save_my_presets(list.presets); !saved) return saved;
    return take_out_preset_file(id);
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
    // Its presets stay, without a folder.
    return change_my_presets([&](std::vector<MyPreset>& list) {
        for (auto& p : list)
            if (p.folder == name) p.folder.clear();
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

namespace {

struct PresetFile {
    fs::path path;
    std::string content;
};

const char* kind_folder(const std::string& preset_type) {
    const std::string kind_lower = to_lower(preset_type);
    return kind_lower == "generators" ? "Generators"
           : kind_lower == "titles"   ? "Titles"
                                      : "Effects";
}

// The folder a preset's file goes into, below the templates root.
fs::path preset_folder(const std::string& preset_type, const std::optional<std::string>& folder) {
    fs::path target = fs::path("Edit") / kind_folder(preset_type) / "Corvanta Studio" /
                      resolve::kUserPresetsFolder;
    if (folder && !is_blank(*folder)) {
        const std::string level = sanitize_preset_name(*folder);
        if (!level.empty()) target /= level;
    }
    return target;
}

std::string preset_content(const std::string& code) {
    const std::string_view trimmed = trim_space(code);
    return !trimmed.empty() && trimmed.front() == '{' ? code
                                                      : "{ Tools = ordered() { " + code + " } }";
}

// Where a preset lives inside DaVinci by its name alone, and what its file holds.
Result<PresetFile> preset_file(const std::string& name, const std::string& preset_type,
                               const std::string& code, const std::optional<std::string>& folder) {
    auto root = resolve::fusion_templates_dir();
    if (!root) return std::unexpected(std::string("APPDATA не задан"));
    return PresetFile{
        *root / preset_folder(preset_type, folder) / (sanitize_preset_name(name) + ".setting"),
        preset_content(code)};
}

// Through the record of the program's files: a file there that the program
// did not write (or that changed since) is refused, never replaced.
Status write_preset_file(const PresetFile& file) {
    if (auto made = make_owned_folders(file.path.parent_path()); !made) return made;
    if (auto w = write_owned_file(file.path, file.content); !w) return fail(w.error());
    return {};
}

// Which file among DaVinci's templates each preset was installed as: its id
// and the file's path below the templates root ("my_presets_files.json").
// Presets of one name each get a file of their own, so the name alone does
// not say whose a file is. The record stays on this computer: another one
// has files of its own.
using PresetFiles = std::map<std::string, std::string>;

std::optional<fs::path> preset_files_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "my_presets_files.json";
}

// A recorded path names a ".setting" file inside a kind's User Presets
// folder and nothing else: the record decides what a switch-off removes.
bool is_preset_file_path(const std::string& text) {
    const fs::path p(text);
    std::vector<std::string> parts;
    for (const auto& part : p) parts.push_back(part.string());
    if (p.is_absolute() || parts.size() < 5) return false;
    for (const auto& part : parts)
        if (part.empty() || part == "." || part == "..") return false;
    const bool kind = parts[1] == "Effects" || parts[1] == "Titles" || parts[1] == "Generators";
    return parts[0] == "Edit" && kind && parts[2] == "Corvanta Studio" &&
           parts[3] == resolve::kUserPresetsFolder && parts.back().ends_with(".setting") &&
           parts.back() != ".setting";
}

PresetFiles load_preset_files() {
    PresetFiles out;
    auto path = preset_files_path();
    if (!path) return out;
    auto text = read_file(*path);
    if (!text) return out;
    auto files = json::decode_text<PresetFiles>(*text);
    if (!files) return out;
    for (auto& [id, file] : *files)
        if (is_preset_file_path(file)) out.emplace(id, std::move(file));
    return out;
}

Status save_preset_files(const PresetFiles& files) {
    auto path = preset_files_path();
    if (!path) return std::unexpected(std::string("нет папки данных программы"));
    Json value = Json::object();
    for (const auto& [id, file] : files) value[id] = file;
    return write_file_atomic(*path, indented_json(value));
}

// Each preset's own file (below the templates root), none when it has none:
// the recorded one. A file of the preset's name that the program did not
// record is the user's (or came from a build before the record) and is never
// taken for the preset's. Of presets sharing one id the first one counts.
std::vector<std::optional<fs::path>> own_files(const std::vector<MyPreset>& list,
                                               const PresetFiles& files) {
    std::set<std::string> ids;
    std::vector<std::optional<fs::path>> out;
    for (const auto& p : list) {
        std::optional<fs::path> own;
        auto recorded = files.find(p.id);
        if (ids.insert(p.id).second && recorded != files.end()) own = fs::path(recorded->second);
        out.push_back(std::move(own));
    }
    return out;
}

bool is_there(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The first name of the preset's that no file and no other preset has:
// "Glow.setting", "Glow 2.setting", "Glow 3.setting", ...
std::optional<fs::path> free_file(const fs::path& root, const MyPreset& p,
                                  const std::vector<std::optional<fs::path>>& taken) {
    const fs::path folder = preset_folder(p.preset_type, p.folder);
    const std::string stem = sanitize_preset_name(p.name);
    for (int n = 1; n <= 10000; ++n) {
        fs::path candidate =
            folder / (stem + (n == 1 ? std::string() : " " + std::to_string(n)) + ".setting");
        if (std::find(taken.begin(), taken.end(), candidate) != taken.end()) continue;
        if (!is_there(root / candidate)) return candidate;
    }
    return std::nullopt;
}

// A preset that is gone takes its file out of DaVinci, when the file is
// still the one the program wrote; the record of it goes either way.
Status take_out_preset_file(const std::string& id) {
    auto files = load_preset_files();
    auto it = files.find(id);
    if (it == files.end()) return {};
    if (auto root = resolve::fusion_templates_dir())
        if (auto removed = remove_owned_file(*root / it->second); !removed)
            app_log("presets: " + removed.error());
    files.erase(it);
    return save_preset_files(files);
}

}  // namespace

Status install_custom_preset_to_davinci(const std::string& name, const std::string& preset_type,
                                        const std::string& code,
                                        const std::optional<std::string>& folder) {
    auto file = preset_file(name, preset_type, code, folder);
    if (!file) return std::unexpected(file.error());
    return write_preset_file(*file);
}

Status set_custom_preset_installed(const std::string& id, bool installed) {
    std::lock_guard lock(presets_lock());
    auto list = load_my_presets();
    auto found = std::find_if(list.presets.begin(), list.presets.end(),
                              [&](const MyPreset& p) { return p.id == id; });
    if (found == list.presets.end()) return std::unexpected(std::string("Пресет не найден"));
    found->installed = installed;
    if (auto saved = save_my_presets(list.presets); !saved) return saved;

    // The switch is what DaVinci has: on writes the preset's own file, off
    // takes that file out again; a file of the same name that is another
    // preset's, or not the program's, is never touched.
    auto root = resolve::fusion_templates_dir();
    if (!root) return std::unexpected(std::string("APPDATA не задан"));
    auto files = load_preset_files();
    auto owned = own_files(list.presets, files);
    const size_t at = size_t(found - list.presets.begin());
    std::optional<fs::path> own = owned[at];
    if (!installed) {
        if (!own) return {};
        // A file changed or put there by the user since stays: only the
        // record of it goes.
        if (auto removed = remove_owned_file(*root / *own); !removed)
            app_log("presets: " + removed.error());
        if (files.erase(id)) return save_preset_files(files);
        return {};
    }
    if (!own || !owns_file(*root / *own)) {
        // The recorded file is gone or no longer the program's: a free name.
        owned[at].reset();
        own = free_file(*root, *found, owned);
        if (!own) return std::unexpected(std::string("нет свободного имени файла для пресета"));
    }
    if (auto written = write_preset_file({*root / *own, preset_content(found->code)}); !written)
        return written;
    if (files[id] == own->generic_string()) return {};
    files[id] = own->generic_string();
    return save_preset_files(files);
}

std::vector<MyPreset> presets_as_on_disk() {
    std::lock_guard lock(presets_lock());
    auto list = load_my_presets().presets;
    auto root = resolve::fusion_templates_dir();
    auto owned = own_files(list, load_preset_files());
    for (size_t i = 0; i < list.size(); ++i)
        list[i].installed = root && owned[i] && owns_file(*root / *owned[i]);
    return list;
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

// The account the store was last exchanged with and the ids the two then
// had in common, beside the store: a store that never was (a new computer,
// another account) is merged with the account's whole; a preset the account
// holds that is not here is left out of the upload only when it was here at
// the last sync (the user deleted it here), so one that reached the account
// from another computer since stays.
struct PresetsSyncMark {
    std::string account;
    std::vector<std::string> seen;
};
auto json_record(PresetsSyncMark*) {
    using namespace json;
    using M = PresetsSyncMark;
    return record<M>("PresetsSyncMark", field("account", &M::account, required),
                     field("seen", &M::seen));
}

std::optional<fs::path> sync_mark_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "my_presets_sync.json";
}

// The ids seen at the last sync with this account; none for another one.
std::set<std::string> seen_on_account(const std::string& email) {
    auto path = sync_mark_path();
    if (!path) return {};
    auto text = read_file(*path);
    if (!text) return {};
    auto mark = json::decode_text<PresetsSyncMark>(*text);
    if (!mark || mark->account != email) return {};
    return {mark->seen.begin(), mark->seen.end()};
}

void mark_synced(const std::string& email, const std::vector<MyPreset>& presets) {
    PresetsSyncMark mark{email, {}};
    for (const auto& p : presets) mark.seen.push_back(p.id);
    if (auto path = sync_mark_path())
        (void)write_file_atomic(*path, json::dump(json::to_json(mark)));
}

// When a preset was last edited: its edit stamp, else its creation (the
// millisecond its id was made of), else never.
uint64_t edit_time(const MyPreset& p) {
    if (p.updated_at) return p.updated_at;
    constexpr std::string_view prefix = "preset_";
    if (!p.id.starts_with(prefix) || p.id.size() == prefix.size() || p.id.size() > 27) return 0;
    uint64_t ms = 0;
    for (char c : std::string_view(p.id).substr(prefix.size())) {
        if (c < '0' || c > '9') return 0;
        ms = ms * 10 + uint64_t(c - '0');
    }
    return ms;
}

}  // namespace

std::vector<MyPreset> merge_presets(const std::vector<MyPreset>& local,
                                    const std::vector<MyPreset>& account,
                                    const std::set<std::string>& deleted_here,
                                    const std::set<std::string>& deleted_there) {
    std::vector<MyPreset> out;
    std::vector<bool> taken(account.size(), false);
    for (const auto& mine : local) {
        if (deleted_there.contains(mine.id)) continue;
        const MyPreset* pick = &mine;
        for (size_t i = 0; i < account.size(); ++i) {
            if (taken[i] || account[i].id != mine.id) continue;
            taken[i] = true;
            if (edit_time(account[i]) > edit_time(mine)) pick = &account[i];
            break;
        }
        out.push_back(*pick);
    }
    for (size_t i = 0; i < account.size(); ++i) {
        if (taken[i] || deleted_here.contains(account[i].id)) continue;
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const MyPreset& p) { return p.id == account[i].id; });
        if (!seen) out.push_back(account[i]);
    }
    return out;
}

namespace {

Result<PresetsSyncResponse> exchange_presets(const std::string& email,
                                             const std::vector<MyPreset>& presets,
                                             const std::string& action) {
    const service::FormFields form = {{"email", email},
                                      {"token", service::stored_auth_token()},
                                      {"presets", json::dump(json::to_json(presets))},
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
    return parsed;
}

}  // namespace

Result<std::string> sync_presets_cloud(const std::string& email) {
    bool pull = false;
    std::vector<MyPreset> local;
    {
        std::lock_guard lock(presets_lock());
        auto list = load_my_presets();
        // An unreadable file would push an empty list over the account's.
        if (list.state == StoreState::unreadable)
            return std::unexpected(
                std::string("Файл пресетов не читается: синхронизация отменена"));
        pull = list.state == StoreState::missing;
        local = std::move(list.presets);
    }
    auto pulled = exchange_presets(email, local, "sync");
    if (!pulled) return std::unexpected(pulled.error());
    // A reply without the account's list is a bad reply, not an empty
    // account: taken as one, it would send "replace" over the others' presets.
    if (!pulled->presets) return std::unexpected(std::string("Server error: нет списка пресетов"));
    const std::vector<MyPreset> account = std::move(*pulled->presets);
    if (pull) {
        if (account.empty()) return std::string("Synced");
        std::lock_guard lock(presets_lock());
        // A preset saved meanwhile made a store: the next sync merges it.
        if (load_my_presets().state == StoreState::missing) {
            auto saved = save_my_presets(account);
            if (!saved) return std::unexpected(saved.error());
            mark_synced(email, account);
        }
        return std::string("Synced");
    }
    // Both lists, less what was deleted here since the last sync; then the
    // result goes up and is what both sides have.
    std::vector<MyPreset> merged;
    {
        std::lock_guard lock(presets_lock());
        auto now = load_my_presets();
        if (now.state == StoreState::unreadable)
            return std::unexpected(
                std::string("Файл пресетов не читается: синхронизация отменена"));
        // Against what both had at the last sync: gone here since is
        // deleted here, gone from the account since is deleted on another
        // computer, and each side drops what the other deleted.
        const std::set<std::string> seen = seen_on_account(email);
        std::set<std::string> deleted_here = seen, deleted_there = seen;
        for (const auto& p : now.presets) deleted_here.erase(p.id);
        for (const auto& p : account) deleted_there.erase(p.id);
        merged = merge_presets(now.presets, account, deleted_here, deleted_there);
        auto saved = save_my_presets(merged);
        if (!saved) return std::unexpected(saved.error());
        for (const auto& id : deleted_there)
            if (std::none_of(merged.begin(), merged.end(),
                             [&](const MyPreset& p) { return p.id == id; }))
                (void)take_out_preset_file(id);
    }
    auto pushed = exchange_presets(email, merged, "replace");
    if (!pushed) return std::unexpected(pushed.error());
    mark_synced(email, merged);
    return std::string("Synced");
}

}  // namespace cv::effects
