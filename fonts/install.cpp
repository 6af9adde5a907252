#include "fonts/install.h"

#include <chrono>
#include <ctime>
#include <set>
#include <vector>

#include "core/events.h"
#include "core/files.h"
#include "core/json_member.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "fonts/fetch.h"
#include "fonts/preview.h"
#include "fonts/state.h"
#include "platform/fonts.h"
#include "resolve/folders.h"
#include "resolve/task_runner.h"

namespace cv::fonts {

namespace {

using json::member;

// fc-cache over the user's folder stands in for the font-change broadcast.
constexpr auto kBroadcastTimeout = std::chrono::seconds(15);

ResolveHooks& hooks() {
    static ResolveHooks h;
    return h;
}
bool resolve_is_running() {
    return hooks().running ? hooks().running() : resolve::resolve_running();
}
Result<Json> bridge_task(std::string_view task, Json args) {
    return hooks().task ? hooks().task(task, std::move(args))
                        : resolve::run_bridge_task(task, std::move(args));
}

int64_t now_secs() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : s;
}

// The ids being installed; an id leaves on every way out of the install.
struct Installing {
    std::mutex mu;
    std::set<std::string, std::less<>> ids;
};
Installing& installing() {
    static Installing i;
    return i;
}
struct InstallingGuard {
    std::string id;
    ~InstallingGuard() {
        std::lock_guard lock(installing().mu);
        installing().ids.erase(id);
    }
};

struct DownloadedFile {
    std::string name;
    std::string style;
    std::string content;
};

struct InstallJob {
    fs::path dir;
    std::string id;
    std::vector<DownloadedFile> files;
    std::string face;
    std::string family_name;
};

void progress(const std::string& id, size_t done, size_t total, bool end = false) {
    Json p{{"id", id}, {"done", done}, {"total", total}};
    if (end) p["end"] = true;
    emit_event("fonts-progress", p);
}

// A value name that no other file holds: the plain one, else numbered.
std::string free_value_name(const platform::FontValues& values, const std::string& name,
                            const std::string& path, const std::set<std::string>& ours) {
    auto holder = [&](const std::string& n) -> const std::string* {
        for (const auto& [vn, data] : values)
            if (vn == n) return &data;
        return nullptr;
    };
    for (int i = 1;; ++i) {
        std::string candidate = name;
        if (i > 1) {
            auto open = candidate.rfind(" (");
            candidate.insert(open == std::string::npos ? candidate.size() : open,
                             " [" + std::to_string(i) + "]");
        }
        const std::string* data = holder(candidate);
        if (!data || *data == path || ours.contains(*data)) return candidate;
    }
}

// Old files of the family that the new install does not replace stay
// recorded, so a removal still finds them.
Json merged_entry(const std::string& family_name, const Json& placed, const Json* old_entry) {
    Json files = placed;
    std::set<std::string> have;
    for (const auto& f : placed) have.insert(text_at(f, "path"));
    const Json* old_files = old_entry ? member(*old_entry, "files") : nullptr;
    if (old_files && old_files->is_array()) {
        for (const auto& f : *old_files) {
            const std::string p = text_at(f, "path");
            std::error_code ec;
            if (!p.empty() && !have.contains(p) && fs::exists(p, ec)) {
                files.push_back(f);
                have.insert(p);
            }
        }
    }
    return Json{{"name", family_name}, {"at", now_secs()}, {"files", std::move(files)}};
}

void put_entry(Json& installed, const std::string& id, Json entry) {
    installed[id] = std::move(entry);  // an existing key keeps its place
}

Result<Json> install_font_files(InstallJob job) {
    std::lock_guard lock(fonts_lock());
    std::error_code ec;
    if (auto made = make_owned_folders(job.dir); !made) return fail(made.error());

    Json installed = load_installed_fonts();
    const Json* old_entry = member(installed, job.id);
    const Json old_copy = old_entry ? *old_entry : Json();
    std::set<std::string> ours;
    if (const Json* files = member(old_copy, "files"); files && files->is_array())
        // Paths compare byte for byte: a name that differs only in letter
        // case is another file, and not ours.
        for (const auto& f : *files) ours.insert(text_at(f, "path"));

    const auto store = font_values_path();
    Json placed = Json::array();
    std::vector<std::string> paths;
    // A failure part-way keeps what was placed on record, so removal can
    // clean it up.
    auto stop = [&](std::string error) -> Result<Json> {
        if (!placed.empty()) {
            put_entry(
                installed, job.id,
                merged_entry(job.family_name, placed, old_copy.is_null() ? nullptr : &old_copy));
            save_installed_fonts(installed);
        }
        return fail(std::move(error));
    };

    for (const auto& file : job.files) {
        fs::path target = job.dir / file.name;
        // Never take over a file the program did not write, whatever its
        // bytes: the first free or own "Corvanta-" name instead.
        for (int n = 1;; ++n) {
            if (!fs::exists(fs::symlink_status(target, ec)) || owns_file(target)) break;
            target = job.dir /
                     ((n == 1 ? std::string("Corvanta-") : "Corvanta-" + std::to_string(n) + "-") +
                      file.name);
        }
        if (auto w = write_owned_file(target, file.content); !w) return stop(w.error());

        const std::string path = utf8_lossy(target.string());
        std::string reg = font_value_name(job.face, file.style, file.name);
        if (store) {
            reg = free_value_name(platform::read_font_values(*store), reg, path, ours);
            if (auto s = platform::set_font_value(*store, reg, path); !s) {
                // The file is placed: record it before answering.
                placed.push_back(Json{{"path", path}, {"reg", ""}});
                return stop(s.error());
            }
        }
        (void)platform::add_process_font(target);
        placed.push_back(Json{{"path", path}, {"reg", reg}});
        paths.push_back(path);
    }
    platform::broadcast_font_change(job.dir, kBroadcastTimeout);

    put_entry(installed, job.id,
              merged_entry(job.family_name, placed, old_copy.is_null() ? nullptr : &old_copy));
    save_installed_fonts(installed);
    app_log("fonts: поставлен " + job.id + " (" + std::to_string(job.files.size()) + " файл.)");

    bool running = false, live = false;
    if (resolve_is_running()) {
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p);
        if (bridge_task("fonts", Json{{"fonts", std::move(list)}}))
            live = true;
        else
            running = true;
    }
    return Json{{"ok", true},
                {"files", job.files.size()},
                {"resolve_running", running},
                {"resolve_live", live}};
}

}  // namespace

std::string font_value_name(std::string_view face, std::string_view style,
                            std::string_view file_name) {
    const bool otf = to_lower(file_name).ends_with(".otf");
    std::string raw =
        std::string(face) + " " + std::string(style) + " (" + (otf ? "OpenType" : "TrueType") + ")";
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == ' ' && i + 1 < raw.size() && raw[i + 1] == ' ') {
            out += ' ';
            ++i;
        } else {
            out += raw[i];
        }
    }
    return out;
}

void set_resolve_hooks_for_tests(ResolveHooks h) {
    hooks() = std::move(h);
}

Result<Json> install_font_family(const std::string& id) {
    auto family = find_catalog_family(id);
    if (!family) return fail("no_font");
    if (const Json* inst = member(*family, "install");
        inst && inst->is_boolean() && !inst->get<bool>())
        return fail("no_install");
    {
        std::lock_guard lock(installing().mu);
        if (!installing().ids.insert(id).second) return fail("busy");
    }
    InstallingGuard guard{id};

    auto dir = platform::user_fonts_dir();
    if (!dir) return fail("no_dir");
    InstallJob job;
    job.dir = *dir;
    job.id = id;
    job.family_name = text_at(*family, "name");
    job.face = text_at(*family, "font_family");
    if (is_blank(job.face)) job.face = job.family_name;

    const Json* files_v = member(*family, "files");
    if (!files_v || !files_v->is_array() || files_v->empty()) return fail("no_files");
    const Json files = *files_v;
    const size_t total = files.size();

    auto serial = family_lock(id);
    std::lock_guard family_guard(*serial);
    progress(id, 0, total);
    const auto cache = fonts_cache_dir();
    for (size_t i = 0; i < total; ++i) {
        const Json& record = files[i];
        const std::string style = text_at(record, "style");
        std::string address = text_at(record, "url");
        if (address.empty()) address = text_at(record, "zip_path");
        auto name = font_file_name(job.family_name, style, address);
        if (!name) return fail("bad_url");

        std::optional<std::string> content;
        if (cache) {
            const fs::path candidate = *cache / (id + "-" + *name);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec))
                if (auto bytes = read_file(candidate);
                    bytes && check_font_sha256(*bytes, text_at(record, "sha256")))
                    content = std::move(*bytes);
        }
        if (!content) {
            auto fetched = fetch_font_file(record);
            if (!fetched) {
                app_log("fonts: " + id + " " + *name + " — " + fetched.error());
                return fail(std::move(fetched.error()));
            }
            content = std::move(*fetched);
        }
        job.files.push_back({*name, style, std::move(*content)});
        progress(id, i + 1, total);
    }
    Result<Json> result = fail(std::string("установка прервана"));
    try {
        result = install_font_files(std::move(job));
    } catch (const std::exception& e) {
        return fail(std::string("fonts install failed: ") + e.what());
    }
    progress(id, total, total, true);
    return result;
}

Result<Json> remove_font_family(const std::string& id) {
    std::lock_guard lock(fonts_lock());
    Json installed = load_installed_fonts();
    if (!installed.contains(id) || id.starts_with("_")) return fail("not_mine");
    Json value = installed[id];
    swap_remove(installed, id);

    const auto user_dir = platform::user_fonts_dir();
    const auto store = font_values_path();
    std::vector<std::string> locked;
    if (const Json* files = member(value, "files"); files && files->is_array()) {
        for (const auto& f : *files) {
            const std::string path = text_at(f, "path");
            const std::string reg = text_at(f, "reg");
            // Only a value that still names this file: another font's
            // registration under the same name is left alone.
            if (store && !reg.empty()) {
                for (const auto& [name, data] : platform::read_font_values(*store))
                    if (name == reg && data == path) {
                        (void)platform::delete_font_value(*store, reg);
                        break;
                    }
            }
            // Only the very file the program wrote: one of the same name or
            // the same bytes that the user put there stays.
            if (user_dir && !path.empty() && directly_in(fs::path(path), *user_dir) &&
                owns_file(path) && !delete_font_file(path))
                locked.push_back(path);
        }
    }
    platform::reload_fonts();
    if (user_dir) platform::broadcast_font_change(*user_dir, kBroadcastTimeout);

    if (!locked.empty()) {
        Json pending = Json::array();
        if (const Json* old = member(installed, "_pending"); old && old->is_array()) pending = *old;
        for (auto& p : locked) pending.push_back(p);
        installed["_pending"] = std::move(pending);
    }
    save_installed_fonts(installed);
    app_log("fonts: удалён " + id + " (занято файлов: " + std::to_string(locked.size()) + ")");
    return Json{{"ok", true}, {"locked", locked.size()}, {"resolve_running", resolve_is_running()}};
}

}  // namespace cv::fonts
