#pragma once
// The module state: the one in-memory picture of the modules that the
// settings panel shows, answered by modules_state and pushed as
// "modules-progress". Also the installed-files record modules.txt.
//
// Locking: the state lock is held only to copy or change fields, never
// across network work, file work of the installer or an event.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "modules/manifest.h"

namespace cv::modules {

struct ModuleProgress {
    std::string id;
    std::string status;
    uint64_t size = 0;
    uint64_t done = 0;
    uint64_t speed = 0;
    std::string error;
    uint64_t need = 0;
};

inline auto json_record(ModuleProgress*) {
    using namespace cv::json;
    using M = ModuleProgress;
    return record<M>("ModuleProgress", field("id", &M::id), field("status", &M::status),
                     field("size", &M::size), field("done", &M::done), field("speed", &M::speed),
                     field("error", &M::error), field("need", &M::need));
}

struct ModulesState {
    bool running = false;
    std::string net;
    std::string dir;
    std::string gen_dir;
    std::string ver;
    // Why music generation is not offered here ("no_list", "no_gpu"); empty
    // when its tiers can be downloaded.
    std::string gen_off;
    uint64_t disk = 0;       // bytes the module folders take
    uint64_t disk_free = 0;  // bytes free on the data root's drive (0: unknown)
    std::vector<ModuleProgress> mods;
};

inline auto json_record(ModulesState*) {
    using namespace cv::json;
    using S = ModulesState;
    return record<S>("ModulesState", field("running", &S::running), field("net", &S::net),
                     field("dir", &S::dir), field("gen_dir", &S::gen_dir), field("ver", &S::ver),
                     field("gen_off", &S::gen_off), field("disk", &S::disk),
                     field("free", &S::disk_free), field("mods", &S::mods));
}

// Exclusive access to the one ModulesState while the guard lives.
struct LockedModulesState {
    std::unique_lock<std::mutex> lock;
    ModulesState& state;
    ModulesState* operator->() { return &state; }
    // The row of `id`, none when the state has no row for it.
    ModuleProgress* row(std::string_view id);
};
LockedModulesState lock_modules_state();

// Runs `change` on the row of `id` under the state lock (nothing without a row).
void update_row(std::string_view id, const std::function<void(ModuleProgress&)>& change);
// The row's status under the state lock ("" without a row).
std::string row_status(std::string_view id);

std::optional<ModuleProgress> build_module_row(const fs::path& data_root, std::string_view id,
                                               const std::vector<ModuleFileEntry>& entries,
                                               const InstalledFiles& record);
// Why the generation tiers are not offered on this machine: "no_list" when the
// service's list carries none for this system, "no_gpu" without an NVIDIA card
// to run them; empty when they are. May run the GPU query tool once; with
// `query_gpu` false a card not asked about yet counts as there (for the
// command thread: the worker asks, and leaves a tier alone without one).
std::string generation_unavailable(const std::vector<ModuleFileEntry>& entries,
                                   bool query_gpu = true);

std::vector<ModuleProgress> build_module_rows(const fs::path& data_root,
                                              const std::vector<ModuleFileEntry>& entries);
void refresh_module_rows(const fs::path& data_root, const std::vector<ModuleFileEntry>& entries,
                         const std::vector<std::string>& ids);

InstalledFiles read_modules_txt(const fs::path& data_root);
Status write_modules_txt(const fs::path& data_root, const InstalledFiles& record);

uint64_t path_size(const fs::path& path);
uint64_t modules_disk_usage(const fs::path& data_root);

// Sends the state as "modules-progress"; unforced calls at most once per 200 ms.
void emit_modules_progress(bool force);

// The body of the modules_state command.
Json modules_state_snapshot();

// Test seam: the monotonic clock of the 200 ms throttle.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
void set_progress_clock(SteadyClock clock);
// Test seam: back to a fresh state (no rows, nothing running, no last event).
void reset_modules_state_for_test();

std::string path_text(const fs::path& path);

}  // namespace cv::modules
