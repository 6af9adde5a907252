#include "modules/download.h"

#include <openssl/evp.h>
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
#include "platform/timer.h"
#include "service/curl.h"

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

using DigestCtx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;
DigestCtx new_digest() {
    DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return ctx;
}

std::string finish_digest(EVP_MD_CTX* ctx) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    return sha256_hex(digest);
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

// State of one attempt's transfer, shared with libcurl's callbacks.
struct Transfer {
    const fs::path* data_root = nullptr;
    std::string_view id;
    const ModuleFileEntry* entry = nullptr;
    fs::path part;
    uint64_t base = 0;
    uint64_t have = 0;
    EVP_MD_CTX* digest = nullptr;
    const service::CurlApi* api = nullptr;
    CURL* curl = nullptr;
    FILE* out = nullptr;
    bool opened = false;
    std::string fail;  // our reason when a callback stops the transfer
    std::chrono::steady_clock::time_point sample_time;
    uint64_t sample_have = 0;
    uint64_t speed = 0;
};

// Opens the partial file once the status is known: append on resume,
// truncate when the server sent the whole file.
bool open_part(Transfer& t) {
    if (t.opened) return true;
    long status = 0;
    t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && t.have > 0) {
        t.have = 0;
        EVP_DigestInit_ex(t.digest, EVP_sha256(), nullptr);
    } else if (status != 200 && status != 206) {
        t.fail = "net";
        return false;
    }
    t.out = std::fopen(t.part.c_str(), t.have > 0 ? "ab" : "wb");
    if (!t.out) {
        t.fail = "disk";
        return false;
    }
    t.opened = true;
    t.sample_time = std::chrono::steady_clock::now();
    t.sample_have = t.have;
    t.speed = 0;
    return true;
}

size_t on_body(char* data, size_t one, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = one * n;
    if (!open_part(t)) return 0;
    // Nothing past the declared size is written: the host may send for ever.
    if (len > t.entry->size - t.have) {
        t.fail = "size";
        return 0;
    }
    if (std::fwrite(data, 1, len, t.out) != len) {
        t.fail = "disk";
        return 0;
    }
    EVP_DigestUpdate(t.digest, data, len);
    t.have += len;
    auto now = std::chrono::steady_clock::now();
    std::chrono::duration<double> since = now - t.sample_time;
    if (since.count() >= 0.5) {
        double rate = static_cast<double>(t.have - t.sample_have) / since.count();
        t.speed = t.speed == 0 ? to_speed(rate) : to_speed(0.6 * t.speed + 0.4 * rate);
        t.sample_time = now;
        t.sample_have = t.have;
    }
    const uint64_t done = t.base + t.have, speed = t.speed;
    update_row(t.id, [&](ModuleProgress& r) {
        r.done = done;
        r.speed = speed;
    });
    emit_modules_progress(false);
    if (module_must_halt(*t.data_root, t.id)) {
        t.fail = "halt";
        return 0;
    }
    return len;
}

// One attempt; returns success or the attempt's error.
Status attempt(const fs::path& data_root, std::string_view id, const ModuleFileEntry& entry,
               const fs::path& part, uint64_t base) {
    std::error_code ec;
    uint64_t have = 0;
    if (auto size = fs::file_size(part, ec); !ec) have = size;
    if (have > entry.size) {
        fs::remove(part, ec);
        have = 0;
    }
    DigestCtx digest = new_digest();
    if (have > 0) {
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(part.c_str(), "rb"), &std::fclose);
        if (!in) return fail("disk");
        std::vector<char> block(1 << 20);
        uint64_t left = have;
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            if (std::fread(block.data(), 1, want, in.get()) != want) return fail("disk");
            EVP_DigestUpdate(digest.get(), block.data(), want);
            left -= want;
        }
    }
    if (have < entry.size) {
        auto tuning = download_tuning();
        const service::CurlApi* api = service::curl_api();
        if (!api) return fail("net");
        std::unique_ptr<CURL, void (*)(CURL*)> curl(api->easy_init(), api->easy_cleanup);
        if (!curl) return fail("net");
        Transfer t;
        t.data_root = &data_root;
        t.id = id;
        t.entry = &entry;
        t.part = part;
        t.base = base;
        t.have = have;
        t.digest = digest.get();
        t.api = api;
        t.curl = curl.get();
        std::string range = std::to_string(have) + "-";  // sent as "Range: bytes=<have>-"
        CURL* c = curl.get();
        api->easy_setopt(c, CURLOPT_URL, entry.url.c_str());
        api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, tuning.connect_timeout_secs);
        api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, tuning.stall_timeout_secs);
        api->easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L);
        api->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
        api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
        if (have > 0) api->easy_setopt(c, CURLOPT_RANGE, range.c_str());
        CURLcode rc = api->easy_perform(c);
        // An empty body still decides the partial file by the status.
        if (rc == CURLE_OK && !t.opened) open_part(t);
        // What was written is on the disk before it is checked and moved.
        if (t.out && !close_durably(t.out) && t.fail.empty()) t.fail = "disk";
        if (!t.fail.empty()) {
            if (t.fail == "size") fs::remove(part, ec);
            return fail(t.fail);
        }
        if (rc != CURLE_OK) return fail("net");
        if (t.have < entry.size) return fail("net");
        have = t.have;
    } else if (entry.size == 0 && !fs::exists(part, ec)) {
        // An empty file still needs its partial file for placement.
        FILE* out = std::fopen(part.c_str(), "wb");
        if (!out || !close_durably(out)) return fail("disk");
    }
    if (finish_digest(digest.get()) != entry.sha256) {
        fs::remove(part, ec);
        return fail("sha");
    }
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
