#include "people/tracks.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "people/file_head.h"
#include "people/web.h"
#include "platform/process.h"
#include "platform/walk.h"
#include "service/identity.h"

namespace cv::people {

namespace {

namespace fs = std::filesystem;

bool track_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// One download per track name at a time: two calls for one track would
// otherwise write the same partial file together and cache a mix of both.
std::shared_ptr<std::mutex> track_lock(const std::string& name) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    for (auto it = locks.begin(); it != locks.end();)
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    auto& slot = locks[name];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

// Keeps the folder at kTrackCacheEntries entries, oldest last-write first;
// the file about to be answered is never one of those deleted.
void trim_track_cache(const fs::path& folder, const fs::path& keep) {
    struct Entry {
        int64_t sec;
        uint32_t nsec;
        std::string path;
    };
    std::vector<Entry> entries;
    platform::WalkOptions options;
    options.max_depth = 0;
    options.detail = platform::WalkDetail::size_and_time;
    auto walked = platform::walk_tree(folder, options, [&](const platform::WalkEntry& e) {
        entries.push_back({e.mtime_sec, e.mtime_nsec, std::string(e.path)});
        return platform::Visit::next;
    });
    if (!walked || entries.size() <= kTrackCacheEntries) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.sec, a.nsec, a.path) < std::tie(b.sec, b.nsec, b.path);
    });
    size_t excess = entries.size() - kTrackCacheEntries;
    const std::string kept = keep.string();
    for (const auto& e : entries) {
        if (excess == 0) break;
        if (e.path == kept) continue;
        // As a file: a folder that landed here stays (and is not replaced).
        (void)::unlink(e.path.c_str());
        --excess;
    }
}

// A cached file still holds a track (older versions kept error bodies).
bool holds_track(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    auto head = read_file_head(file, 4);
    return head && looks_like_mp3(*head);
}

}  // namespace

bool looks_like_mp3(std::string_view head) {
    if (head.starts_with("ID3")) return true;
    if (head.size() < 4) return false;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
    // Frame sync, a known version and layer, a bit rate and a sample rate.
    return b(0) == 0xFF && (b(1) & 0xE0) == 0xE0 && (b(1) & 0x18) != 0x08 && (b(1) & 0x06) != 0 &&
           (b(2) >> 4) != 0x0F && ((b(2) >> 2) & 0x03) != 0x03;
}

bool is_track_file_name(std::string_view name) {
    if (name.size() < 4 || name.size() > 80 || name.front() == '.' || !name.ends_with(".mp3"))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return track_char(static_cast<unsigned char>(c)); });
}

Result<std::string> people_track_cache(const std::string& url) {
    const std::string prefix = service::service_base() + "/studio_people_tracks/";
    if (!url.starts_with(prefix)) return fail("bad");
    const std::string name = url.substr(prefix.size());
    if (!is_track_file_name(name)) return fail("bad");
    auto app = app_data_dir();
    if (!app) return fail("no dir");
    const fs::path folder = *app / "people_tracks";
    const fs::path target = folder / name;

    std::error_code ec;
    if (holds_track(target)) return path_to_string(target);
    auto lock = track_lock(name);
    std::lock_guard hold(*lock);
    // Another call may have cached it while this one waited.
    if (holds_track(target)) return path_to_string(target);

    fs::create_directories(folder, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    WebGet get;
    get.url = url;
    get.client.total_timeout = std::chrono::seconds(60);
    get.max_body = kMaxTrackBytes;
    auto got = web_get(get);
    if (got.end == GetEnd::too_large) return fail("big");
    if (got.end != GetEnd::done) return fail("net");
    // An error page or a cut body is no track: nothing is cached.
    const auto& body = got.reply.body;
    if (!looks_like_mp3(body) || (got.reply.head.length && *got.reply.head.length != body.size()))
        return fail("net");

    fs::path partial = target;
    partial += ".part";
    if (auto w = write_file_direct(partial, got.reply.body); !w) {
        fs::remove(partial, ec);
        return fail(std::move(w.error()));
    }
    fs::rename(partial, target, ec);
    if (ec) {
        std::string why = platform::os_error_text(ec.value());
        fs::remove(partial, ec);
        return fail(std::move(why));
    }
    trim_track_cache(folder, target);
    return path_to_string(target);
}

}  // namespace cv::people
