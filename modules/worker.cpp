#include "modules/worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "modules/deletion.h"
#include "modules/download.h"
#include "modules/locations.h"
#include "modules/state.h"
#include "net/transfer.h"
#include "platform/walk.h"

namespace cv::modules {

namespace {

std::atomic<bool>& worker_again() {
    static std::atomic<bool> again{false};
    return again;
}

struct Idle {
    std::mutex mutex;
    std::condition_variable cv;
};
Idle& idle() {
    // Never destroyed: threads still running at exit use it.
    static Idle& i = *new Idle;
    return i;
}

std::mutex& fetch_tuning_mutex() {
    static std::mutex m;
    return m;
}
ManifestFetchTuning& fetch_tuning() {
    static ManifestFetchTuning t;
    return t;
}

struct Fetched {
    std::optional<ModulesList> list;  // online when set
    std::string body;
    std::string reason;  // "net", "server" (an error page), "none" or "bad_list" (an answer that is
                         // no list) when offline
};

Fetched fetch_manifest() {
    ManifestFetchTuning tuning;
    {
        std::lock_guard lock(fetch_tuning_mutex());
        tuning = fetch_tuning();
    }
    Fetched out;
    out.reason = "net";
    std::time_t now = std::time(nullptr);
    net::Request r;
    r.url = module_base() + std::string(kManifestName) +
            "?t=" + std::to_string(now > 0 ? static_cast<long long>(now) : 0);
    r.protocols = "http,https";
    r.connect_timeout = std::chrono::seconds(tuning.connect_timeout_secs);
    r.total_timeout = std::chrono::seconds(tuning.total_timeout_secs);
    // The manifest is a few hundred lines; a host that sends more is not one
    // to believe, and is not kept in memory.
    auto got = net::fetch(r, net::MemoryRule{kMaxManifestBytes});
    if (!got) return out;
    const long status = got->status;
    std::string body = std::move(got->body);
    if (status == 404) {
        out.reason = "none";
        return out;
    }
    // An error page is the service's answer, not a missing connection.
    if (status < 200 || status > 299) {
        out.reason = "server";
        return out;
    }
    body = utf8_lossy(body);
    if (trim_space(body).starts_with("<")) {
        out.reason = "none";
        return out;
    }
    auto list = parse_modules_list(body, module_base());
    if (!list) {
        out.reason = "bad_list";
        return out;
    }
    out.list = std::move(list);
    out.body = std::move(body);
    out.reason.clear();
    return out;
}

void carry_old_ai_cache(const fs::path& data_root) {
    auto product = product_local_dir();
    if (!product || same_path(*product, data_root)) return;
    const fs::path old_cache = *product / "cache";
    const fs::path new_cache = data_root / "cache";
    std::error_code ec;
    if (fs::is_directory(old_cache / "sfx", ec) &&
        fs::symlink_status(new_cache / "sfx", ec).type() == fs::file_type::not_found) {
        const fs::path staging = new_cache / "sfx.part";
        fs::remove_all(staging, ec);
        bool moved = false;
        if (copy_folder_tree(old_cache / "sfx", staging)) {
            fs::rename(staging, new_cache / "sfx", ec);
            moved = !ec;
        }
        if (moved)
            app_log("modules: разбор звуков перенесён из старой папки");
        else
            fs::remove_all(staging, ec);
    }
    if (fs::is_regular_file(old_cache / "tags.json", ec) &&
        fs::symlink_status(new_cache / "tags.json", ec).type() == fs::file_type::not_found) {
        fs::create_directories(new_cache, ec);
        fs::copy_file(old_cache / "tags.json", new_cache / "tags.json", ec);
    }
}

void set_row_final(std::string_view id, const Status& result) {
    update_row(id, [&](ModuleProgress& r) {
        r.speed = 0;
        if (result) {
            r.status = "ok";
            r.done = r.size;
            r.error.clear();
        } else {
            r.status = "err";
            r.error = result.error();
        }
    });
    emit_modules_progress(true);
}

// After "halt": cancel undoes the module, anything else pauses it.
void apply_halt(const fs::path& data_root, std::string_view id,
                const std::vector<ModuleFileEntry>& entries) {
    auto request = take_module_command();
    const bool cancelled = (request && request->command == "cancel") ||
                           (is_generation_tier(id) && !module_wanted(data_root, id));
    if (cancelled) {
        delete_module_parts(data_root, id, entries);
        delete_module_files(data_root, id, entries);
    } else {
        (void)write_file_atomic(pause_marker(data_root, id), "1");
    }
    refresh_module_rows(data_root, entries, {std::string(id)});
    emit_modules_progress(true);
}

void run_module_worker() {
    install_thread_signal_stack();
    while (true) {
        install_modules();
        auto s = lock_modules_state();
        // The check and the clearing of `running` are one step under the
        // state lock, so a request that arrives now is never lost.
        if (worker_again().exchange(false)) continue;
        s->running = false;
        break;
    }
    emit_modules_progress(true);
    idle().cv.notify_all();
}

void start_worker_thread() {
    try {
        std::thread(run_module_worker).detach();
    } catch (const std::system_error& e) {
        app_logf("modules: worker did not start: {}", e.what());
        lock_modules_state()->running = false;
    }
}

}  // namespace

void set_manifest_fetch_tuning(ManifestFetchTuning tuning) {
    std::lock_guard lock(fetch_tuning_mutex());
    fetch_tuning() = tuning;
}

bool modules_install() {
    {
        auto s = lock_modules_state();
        if (s->running) return false;
        s->running = true;
    }
    start_worker_thread();
    return true;
}

void modules_install_or_repeat() {
    {
        auto s = lock_modules_state();
        if (s->running) {
            worker_again().store(true);
            return;
        }
        s->running = true;
    }
    start_worker_thread();
}

void wait_module_worker_idle() {
    std::unique_lock lock(idle().mutex);
    while (lock_modules_state()->running) idle().cv.wait_for(lock, std::chrono::milliseconds(50));
}

Status copy_folder_tree(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(ec.message());
    Status result;
    platform::WalkOptions options;
    options.on_unreadable = [&](std::string_view, int error) {
        if (result) result = fail(std::error_code(error, std::generic_category()).message());
    };
    // A folder is listed before what it holds, so its copy is there first.
    auto walked = platform::walk_tree(source, options, [&](const platform::WalkEntry& e) {
        const fs::path dest = target / fs::path(e.relative);
        std::error_code err;
        if (e.type == platform::EntryType::directory)
            fs::create_directory(dest, err);
        else
            fs::copy_file(fs::path(e.path), dest, fs::copy_options::overwrite_existing, err);
        if (!err) return platform::Visit::next;
        result = fail(err.message());
        return platform::Visit::stop;
    });
    if (!walked) return fail(walked.error());
    return result;
}

void install_modules() {
    auto root_opt = studio_data_dir();
    if (!root_opt) return;
    const fs::path root = *root_opt;
    std::error_code ec;
    fs::create_directories(root / "dl", ec);
    if (ec) return;
    carry_old_ai_cache(root);

    Fetched fetched = fetch_manifest();
    const bool online = fetched.list.has_value();
    ModulesList manifest;
    if (online) {
        // Whole file or nothing: readers never see a half-written list.
        (void)write_file_atomic(root / "modules_list.txt", fetched.body);
        manifest = std::move(*fetched.list);
        manifest.entries = merge_musicgen_list(std::move(manifest.entries));
    } else {
        manifest = read_modules_list(root, module_base());
    }
    const auto& entries = manifest.entries;
    const std::string gen_off = generation_unavailable(entries);

    {
        auto rows = build_module_rows(root, entries);
        std::vector<bool> wanted;
        for (const auto& r : rows) wanted.push_back(module_wanted(root, r.id));
        auto s = lock_modules_state();
        s->dir = path_text(root);
        s->gen_dir = path_text(musicgen_root(root));
        s->ver = manifest.version;
        s->gen_off = gen_off;
        s->net = online ? "" : fetched.reason == "none" ? "none" : "offline";
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].status != "ok" && rows[i].status != "pause" && wanted[i])
                rows[i].status = "wait";
        s->mods = std::move(rows);
    }
    emit_modules_progress(true);

    InstalledFiles record = read_modules_txt(root);
    for (auto id_view : kInstallOrder) {
        const std::string id(id_view);
        if (!module_wanted(root, id)) continue;
        if (fs::exists(pause_marker(root, id), ec)) continue;
        // A tier wanted earlier stays put where it cannot run (its card says why).
        if (is_generation_tier(id) && gen_off == "no_gpu") continue;
        std::vector<ModuleFileEntry> missing;
        bool any = false;
        for (const auto& e : entries) {
            if (e.group != id) continue;
            any = true;
            if (!module_file_installed(root, e, record)) missing.push_back(e);
        }
        if (!any) {
            if (id == "subs") continue;
            update_row(id, [](ModuleProgress& r) {
                r.status = "err";
                r.error = "none";
            });
            emit_modules_progress(true);
            continue;
        }
        if (missing.empty()) continue;

        std::optional<std::string> offline;
        if (!online && !is_generation_tier(id)) offline = fetched.reason;
        Status result = install_module(root, id, missing, record, offline);
        // A cancel or pause that came during the last file still wins over "ok".
        if (result && module_must_halt(root, id)) result = fail("halt");
        if (!result && result.error() == "halt") {
            apply_halt(root, id, entries);
            continue;
        }
        if (!result) app_logf("modules: {} — {}", id, result.error());
        set_row_final(id, result);
        if (result) continue;
        const std::string& e = result.error();
        const bool stop = e == "sha" || e == "disk" || e == "space" || online;
        if (!stop) continue;
        {
            auto s = lock_modules_state();
            for (auto& r : s->mods)
                if (r.status == "wait") r.status = "need";
        }
        break;
    }
    uint64_t usage = modules_disk_usage(root);
    uint64_t room = free_space_for_path(root).value_or(0);
    {
        auto s = lock_modules_state();
        s->disk = usage;
        s->disk_free = room;
    }
}

Status modules_want(std::string_view id) {
    auto index = tier_index(id);
    if (!index) return fail("id");
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    // On the command thread: a card not asked about yet is left to the worker.
    if (auto off = generation_unavailable(read_modules_list(*root, module_base()).entries, false);
        !off.empty())
        return fail(off);
    std::error_code ec;
    fs::create_directories(*root, ec);
    if (ec) return fail("disk");
    std::vector<std::string> below;
    for (size_t i = 0; i <= *index; ++i) below.emplace_back(kTierOrder[i]);
    drop_module_command_for(below);
    for (const auto& t : below) {
        (void)write_file_atomic(want_marker(*root, t), "1");
        fs::remove(pause_marker(*root, t), ec);
        update_row(t, [](ModuleProgress& r) {
            if (r.status == "ok") return;
            r.status = "wait";
            r.error.clear();
        });
    }
    for (size_t i = *index; i < kTierOrder.size(); ++i) {
        const std::string t(kTierOrder[i]);
        if (!fs::exists(want_marker(*root, t), ec)) continue;
        if (!fs::remove(pause_marker(*root, t), ec)) continue;
        update_row(t, [](ModuleProgress& r) {
            if (r.status != "ok") r.status = "wait";
        });
    }
    emit_modules_progress(true);
    modules_install_or_repeat();
    return {};
}

Status modules_pause(std::string_view id) {
    auto index = tier_index(id);
    if (!index) return fail("id");
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    for (size_t i = *index; i < kTierOrder.size(); ++i) {
        const std::string t(kTierOrder[i]);
        const std::string status = row_status(t);
        if (status == "ok" || status == "need") continue;
        if (status == "load" || status == "unpack") {
            put_module_command({t, "pause"});
            continue;
        }
        (void)write_file_atomic(pause_marker(*root, t), "1");
        update_row(t, [](ModuleProgress& r) {
            r.status = "pause";
            r.speed = 0;
        });
    }
    emit_modules_progress(true);
    return {};
}

Status modules_cancel(std::string_view id) {
    auto index = tier_index(id);
    if (!index) return fail("id");
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    auto entries = read_modules_list(*root, module_base()).entries;
    for (size_t i = *index; i < kTierOrder.size(); ++i) {
        const std::string t(kTierOrder[i]);
        const std::string status = row_status(t);
        if (status == "ok") continue;
        if (status == "load" || status == "unpack") {
            put_module_command({t, "cancel"});
            continue;
        }
        delete_module_parts(*root, t, entries);
        delete_module_files(*root, t, entries);
        refresh_module_rows(*root, entries, {t});
    }
    emit_modules_progress(true);
    return {};
}

}  // namespace cv::modules
