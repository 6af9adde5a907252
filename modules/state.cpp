#include "modules/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "modules/gpu.h"
#include "modules/locations.h"
#include "platform/walk.h"

namespace cv::modules {

namespace {
struct StateCell {
    std::mutex mutex;
    ModulesState state;
};
StateCell& cell() {
    static StateCell c;
    return c;
}

struct Throttle {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last;
    SteadyClock clock;
};
Throttle& throttle() {
    static Throttle t;
    return t;
}
}  // namespace

ModuleProgress* LockedModulesState::row(std::string_view id) {
    for (auto& r : state.mods)
        if (r.id == id) return &r;
    return nullptr;
}

LockedModulesState lock_modules_state() {
    auto& c = cell();
    return LockedModulesState{std::unique_lock<std::mutex>(c.mutex), c.state};
}

void update_row(std::string_view id, const std::function<void(ModuleProgress&)>& change) {
    auto s = lock_modules_state();
    if (auto* r = s.row(id)) change(*r);
}

std::string row_status(std::string_view id) {
    auto s = lock_modules_state();
    auto* r = s.row(id);
    return r ? r->status : std::string();
}

std::string path_text(const fs::path& path) {
    return utf8_lossy(path.string());
}

std::optional<ModuleProgress> build_module_row(const fs::path& data_root, std::string_view id,
                                               const std::vector<ModuleFileEntry>& entries,
                                               const InstalledFiles& record) {
    const bool any = std::any_of(entries.begin(), entries.end(),
                                 [&](const ModuleFileEntry& e) { return e.group == id; });
    bool has_row;
    if (id == "engine" || id == "sound" || id == "rhythm")
        has_row = true;
    else if (id == "subs")
        has_row = any;
    else if (is_generation_tier(id))
        has_row = any || module_wanted(data_root, id);
    else
        has_row = false;
    if (!has_row) return std::nullopt;

    ModuleProgress row;
    row.id = std::string(id);
    bool all_installed = true;
    bool own_any = false;
    for (const auto& e : entries) {
        if (e.group != id) continue;
        own_any = true;
        row.size += e.size;
        if (module_file_installed(data_root, e, record)) {
            row.done += e.size;
            continue;
        }
        all_installed = false;
        std::error_code ec;
        auto part = fs::file_size(module_part_path(data_root, e), ec);
        if (!ec) row.done += std::min(part, e.size);
    }
    std::error_code ec;
    if (own_any && all_installed)
        row.status = "ok";
    else if (fs::exists(pause_marker(data_root, id), ec))
        row.status = "pause";
    else
        row.status = "need";
    return row;
}

std::string generation_unavailable(const std::vector<ModuleFileEntry>& entries, bool query_gpu) {
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [](const ModuleFileEntry& e) { return e.group == "gen_fast"; });
    if (!listed) return "no_list";
    if (query_gpu) {
        if (!gpu_info_cached()) return "no_gpu";
    } else if (auto known = gpu_info_if_known(); known && !*known) {
        return "no_gpu";
    }
    return {};
}

std::vector<ModuleProgress> build_module_rows(const fs::path& data_root,
                                              const std::vector<ModuleFileEntry>& entries) {
    auto record = read_modules_txt(data_root);
    std::vector<ModuleProgress> rows;
    for (auto id : kInstallOrder)
        if (auto r = build_module_row(data_root, id, entries, record))
            rows.push_back(std::move(*r));
    return rows;
}

void refresh_module_rows(const fs::path& data_root, const std::vector<ModuleFileEntry>& entries,
                         const std::vector<std::string>& ids) {
    auto rows = build_module_rows(data_root, entries);
    // Wanted-ness reads the disk: look before taking the lock.
    std::vector<bool> wanted;
    for (const auto& r : rows) wanted.push_back(module_wanted(data_root, r.id));
    auto s = lock_modules_state();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto& fresh = rows[i];
        if (std::find(ids.begin(), ids.end(), fresh.id) == ids.end()) continue;
        if (fresh.status == "need" && wanted[i] && s->running) fresh.status = "wait";
        if (auto* old = s.row(fresh.id))
            *old = fresh;
        else
            s->mods.push_back(fresh);
    }
}

InstalledFiles read_modules_txt(const fs::path& data_root) {
    InstalledFiles record;
    auto text = read_file(data_root / "modules.txt");
    if (!text || !is_valid_utf8(*text)) return record;
    for_each_line(*text, [&](std::string_view line) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        record.insert_or_assign(std::string(line.substr(0, tab)),
                                std::string(trim_space(line.substr(tab + 1))));
    });
    return record;
}

Status write_modules_txt(const fs::path& data_root, const InstalledFiles& record) {
    std::vector<std::pair<std::string, std::string>> lines(record.begin(), record.end());
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& [target, digest] : lines) {
        text += target;
        text += '\t';
        text += digest;
        text += '\n';
    }
    if (!write_file_atomic(data_root / "modules.txt", text)) return fail("disk");
    return {};
}

uint64_t path_size(const fs::path& path) {
    return platform::tree_size(path);
}

uint64_t modules_disk_usage(const fs::path& data_root) {
    uint64_t total = 0;
    for (const char* name : {"helper", "models", "piper", "subs"})
        total += path_size(data_root / name);
    return total;
}

void set_progress_clock(SteadyClock clock) {
    std::lock_guard lock(throttle().mutex);
    throttle().clock = std::move(clock);
}

void reset_modules_state_for_test() {
    {
        std::lock_guard lock(throttle().mutex);
        throttle().last.reset();
    }
    auto s = lock_modules_state();
    s.state = ModulesState{};
}

void emit_modules_progress(bool force) {
    {
        auto& t = throttle();
        std::lock_guard lock(t.mutex);
        auto now = t.clock ? t.clock() : std::chrono::steady_clock::now();
        if (!force && t.last && now - *t.last < std::chrono::milliseconds(200)) return;
        t.last = now;
    }
    ModulesState copy;
    {
        auto s = lock_modules_state();
        copy = s.state;
    }
    emit_event("modules-progress", json::to_json(copy));
}

Json modules_state_snapshot() {
    if (auto root = studio_data_dir()) {
        auto list = read_modules_list(*root, module_base());
        auto rows = build_module_rows(*root, list.entries);
        auto usage = modules_disk_usage(*root);
        auto room = free_space_for_path(*root).value_or(0);
        auto gen_dir = path_text(musicgen_root(*root));
        auto gen_off = generation_unavailable(list.entries);
        auto s = lock_modules_state();
        s->gen_off = gen_off;
        if (!s->running) {
            s->dir = path_text(*root);
            s->gen_dir = gen_dir;
            s->ver = list.version;
            s->disk = usage;
            s->disk_free = room;
            // A failure stays on screen until the module installs.
            for (auto& fresh : rows) {
                auto* old = s.row(fresh.id);
                if (old && old->status == "err" && fresh.status != "ok") {
                    fresh.status = "err";
                    fresh.error = old->error;
                    fresh.need = old->need;
                }
            }
            s->mods = std::move(rows);
        }
    }
    ModulesState copy;
    {
        auto s = lock_modules_state();
        copy = s.state;
    }
    return json::to_json(copy);
}

}  // namespace cv::modules
