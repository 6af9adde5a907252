#include "modules/download.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/folders.h"
#include "core/locked.h"
#include "modules/locations.h"
#include "modules/placement.h"
#include "modules/state.h"
#include "net/transfer.h"
#include "platform/timer.h"

namespace cv::modules {

namespace {
Locked<DownloadTuning>& tuning_cell() {
    static Locked<DownloadTuning> c;
    return c;
}

Locked<std::optional<ModuleCommand>>& slot() {
    static Locked<std::optional<ModuleCommand>> s;
    return s;
}

// Flushes, syncs and closes; false when any step failed (the file is closed
// either way).
bool close_durably(FILE* f) {
    bool ok = std::fflush(f) == 0;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

// a + b, or none when it does not fit.
std::optional<uint64_t> add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}
std::optional<uint64_t> times(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

uint64_t to_speed(double rate) {
    if (!(rate > 0)) return 0;
    if (rate >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rate);
}

// The module's words for a failed transfer.
std::string module_error(const net::Error& e) {
    using net::Fault;
    switch (e.fault) {
        case Fault::too_large:
        case Fault::length:
            return "size";
        case Fault::space:
        case Fault::disk:
            return "disk";
        case Fault::sum:
            return "sha";
        case Fault::cancelled:
            return "halt";
        case Fault::status:
            return "server";  // the service answered, with an error
        default:
            return "net";
    }
}

// One attempt into the partial file, resumed from what it holds; the whole,
// checked file stays there for placement.
Status attempt(const fs::path& data_root, std::string_view id, const ModuleFileEntry& entry,
               const fs::path& part, uint64_t base) {
    std::error_code ec;
    const bool there = fs::is_regular_file(part, ec);
    if (!there && entry.size == 0) {
        // An empty file still needs its partial file for placement.
        FILE* out = std::fopen(part.c_str(), "wb");
        if (!out || !close_durably(out)) return fail("disk");
    }
    if ((there || entry.size == 0) && fs::file_size(part, ec) == entry.size && !ec) {
        // Whole already (an earlier attempt ended at placement): only its sum.
        auto sum = net::sha256_of_file(part);
        if (!sum) return fail("disk");
        if (*sum == entry.sha256) return {};
        fs::remove(part, ec);
        return fail("sha");
    }
    const auto tuning = download_tuning();
    net::Request r;
    r.url = entry.url;
    r.protocols = "http,https";
    r.redirects = net::Redirects::https_only;
    r.connect_timeout = std::chrono::seconds(tuning.connect_timeout_secs);
    r.stall_bytes = 1;
    r.stall_time = std::chrono::seconds(tuning.stall_timeout_secs);
    r.buffer_size = 262144L;
    auto sample_time = std::chrono::steady_clock::now();
    uint64_t sample_done = 0, speed = 0;
    r.progress = [&](uint64_t done, uint64_t) {
        auto now = std::chrono::steady_clock::now();
        std::chrono::duration<double> since = now - sample_time;
        if (sample_done == 0 || done < sample_done) {
            sample_done = done;
            sample_time = now;
        } else if (since.count() >= 0.5) {
            double rate = static_cast<double>(done - sample_done) / since.count();
            speed = speed == 0 ? to_speed(rate) : to_speed(0.6 * speed + 0.4 * rate);
            sample_time = now;
            sample_done = done;
        }
        const uint64_t at = base + done, now_speed = speed;
        update_row(id, [&](ModuleProgress& row) {
            row.done = at;
            row.speed = now_speed;
        });
        emit_modules_progress(false);
    };
    r.keep_going = [&] { return !module_must_halt(data_root, id); };
    net::FileRule rule;
    rule.target = part;
    rule.part = part;
    rule.resume = true;
    rule.keep_part = true;
    rule.size = entry.size;
    rule.sha256 = entry.sha256;
    auto got = net::download(r, rule);
    if (!got) return fail(module_error(got.error()));
    return {};
}

}  // namespace

std::optional<uint64_t> unpack_room(const ModuleFileEntry& entry) {
    if (entry.zip) return times(entry.size, 3);
    if (entry.extract) return times(entry.size, 2);
    return 0;
}

void set_download_tuning(DownloadTuning tuning) {
    tuning_cell().set(std::move(tuning));
}

DownloadTuning download_tuning() {
    return tuning_cell().get();
}

void put_module_command(ModuleCommand command) {
    slot().set(std::move(command));
}

std::optional<ModuleCommand> take_module_command() {
    return slot().with(
        [](std::optional<ModuleCommand>& command) { return std::exchange(command, std::nullopt); });
}

void drop_module_command_for(const std::vector<std::string>& ids) {
    slot().with([&](std::optional<ModuleCommand>& command) {
        if (!command) return;
        for (const auto& id : ids)
            if (command->id == id) {
                command.reset();
                return;
            }
    });
}

bool module_command_pending(std::string_view id) {
    return slot().with(
        [&](const std::optional<ModuleCommand>& command) { return command && command->id == id; });
}

bool module_must_halt(const fs::path& data_root, std::string_view id) {
    if (module_command_pending(id)) return true;
    // A pause or cancel that landed while the module was only queued reaches
    // the install through its markers.
    std::error_code ec;
    if (fs::exists(pause_marker(data_root, id), ec)) return true;
    return is_generation_tier(id) && !module_wanted(data_root, id);
}

Status download_module_file(const fs::path& data_root, std::string_view id,
                            const ModuleFileEntry& entry, uint64_t base) {
    const fs::path part = module_part_path(data_root, entry);
    const auto tuning = download_tuning();
    std::string last = "net";
    for (size_t k = 0; k < 4; ++k) {
        auto wait = k < tuning.waits.size() ? tuning.waits[k] : std::chrono::milliseconds(0);
        while (wait.count() > 0 && !module_must_halt(data_root, id)) {
            auto step = std::min(wait, tuning.tick);
            platform::sleep_for(step);
            wait -= step;
        }
        if (module_must_halt(data_root, id)) return fail("halt");
        auto r = attempt(data_root, id, entry, part, base);
        if (r) return r;
        last = r.error();
        if (last == "disk" || last == "halt") return r;
    }
    return fail(last);
}

Status install_module(const fs::path& data_root, std::string_view id,
                      const std::vector<ModuleFileEntry>& files, InstalledFiles& record,
                      const std::optional<std::string>& offline_reason) {
    uint64_t base = 0;
    {
        auto list = read_modules_list(data_root, module_base());
        for (const auto& e : list.entries)
            if (e.group == id && module_file_installed(data_root, e, record)) base += e.size;
    }
    StopCheck stop = [&] { return module_must_halt(data_root, id); };
    for (const auto& entry : files) {
        if (stop()) return fail("halt");
        if (!offline_reason) {
            update_row(id, [](ModuleProgress& r) {
                r.status = "load";
                r.error.clear();
            });
            emit_modules_progress(true);
        }
        auto adopted = adopt_old_module_file(data_root, entry, record);
        if (!adopted) return fail(adopted.error());
        if (*adopted) {
            base += entry.size;
            update_row(id, [&](ModuleProgress& r) { r.done = base; });
            continue;
        }
        if (offline_reason) return fail(*offline_reason);
        const fs::path part = module_part_path(data_root, entry);
        std::error_code ec;
        fs::create_directories(part.parent_path(), ec);
        if (ec) return fail("disk");

        uint64_t have = 0;
        if (auto size = fs::file_size(part, ec); !ec) have = size;
        // Overflow-checked: a declared size near 2^64 must fail the check,
        // not wrap round to a small number and pass it.
        std::optional<uint64_t> needed =
            add(have > entry.size ? 0 : entry.size - have, kDownloadSpareBytes);
        if (auto room = unpack_room(entry); needed)
            needed = room ? add(*needed, *room) : std::nullopt;
        auto free = free_space_for_path(part.has_parent_path() ? part.parent_path() : data_root);
        if (!needed || (free && *needed > *free)) {
            const uint64_t shortfall =
                needed ? *needed - *free : std::numeric_limits<uint64_t>::max();
            update_row(id, [&](ModuleProgress& r) { r.need = shortfall; });
            return fail("space");
        }
        if (auto r = download_module_file(data_root, id, entry, base); !r) return r;
        if (auto r = finish_module_file(data_root, id, entry, part, base, record, stop); !r)
            return r;
        base += entry.size;
        update_row(id, [&](ModuleProgress& r) { r.done = base; });
    }
    return {};
}

void delete_module_parts(const fs::path& data_root, std::string_view id,
                         const std::vector<ModuleFileEntry>& entries) {
    std::error_code ec;
    fs::remove(want_marker(data_root, id), ec);
    fs::remove(pause_marker(data_root, id), ec);
    for (const auto& e : entries)
        if (e.group == id) fs::remove(module_part_path(data_root, e), ec);
}

}  // namespace cv::modules
