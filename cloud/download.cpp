#include "cloud/download.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "cloud/fetch.h"
#include "cloud/mirror_dirs.h"
#include "cloud/named_copy.h"
#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "net/transfer.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr auto kFileTimeout = std::chrono::seconds(120);
constexpr int kAttempts = 3;  // the first request and two resumptions

std::string os_error(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Two downloads of one file share its ".part": the second waits and then
// finds the file there.
std::shared_ptr<std::mutex> file_lock(const fs::path& dest) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[dest.lexically_normal().string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

uint64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The layer's failure in this library's own words.
std::string cloud_error_text(const net::Error& e, const std::string& url) {
    using net::Fault;
    switch (e.fault) {
        case Fault::status:
            return "HTTP " + std::to_string(e.status);
        case Fault::kind:
            return "not a file";
        case Fault::empty:
            return "empty file";
        case Fault::cut:
        case Fault::length:
            return "incomplete file";
        case Fault::sum:
            return "digest mismatch";
        case Fault::range:
            return "bad range";
        case Fault::too_large:
            return "longer than announced";
        case Fault::space:
        case Fault::disk:
            return e.detail;
        case Fault::setup:
            return "error building the HTTP client: " + e.detail;
        default:
            return "error sending request for url (" + url + "): " + e.detail;
    }
}

// The whole file at `dest`, checked, through "<file>.part": the length the
// server announced (and its SHA-256 when it sends one), not empty, a sound
// by its first bytes (never a web page or a JSON error a proxy or the
// service answered with a 200). A cut transfer is resumed by range, and its
// ".part" stays for the next call when every attempt was cut.
Status fetch_file(const std::string& url, const fs::path& dest,
                  const std::function<void(uint64_t, uint64_t)>& progress) {
    net::Request r;
    r.url = url;
    r.total_timeout = kFileTimeout;
    r.progress = progress;
    net::FileRule rule;
    rule.target = dest;
    rule.resume = true;
    rule.attempts = kAttempts;
    rule.keep_part = true;
    rule.max_bytes = kMaxCloudFileBytes;
    rule.announced_digest = true;
    rule.kinds = net::kAudio;
    rule.on_head = [](const net::Reply& head) -> std::optional<net::Error> {
        if (to_lower(head.header("content-type")).starts_with("text/html"))
            return net::Error{net::Fault::kind, head.status, "a web page"};
        return std::nullopt;
    };
    auto got = net::download(r, rule);
    if (!got) return fail(cloud_error_text(got.error(), url));
    return {};
}

// Into `dir`/`file` through "<file>.part", reporting progress as it goes.
Result<fs::path> fetch_into(const fs::path& dir, const std::string& file, CloudKind kind,
                            const std::string& base) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec));
    const fs::path dest = dir / file;
    auto last = std::chrono::steady_clock::time_point{};
    auto progress = [&](uint64_t done, uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(150) && done != total) return;
        last = now;
        emit_event(
            "cloud-download-progress",
            Json{
                {"file", file}, {"kind", cloud_kind_text(kind)}, {"done", done}, {"total", total}});
    };
    if (auto st = fetch_file(base + file, dest, progress); !st) return fail(st.error());
    const uint64_t size = size_or_zero(dest);
    emit_event(
        "cloud-download-progress",
        Json{{"file", file}, {"kind", cloud_kind_text(kind)}, {"done", size}, {"total", size}});
    return dest;
}

void drop(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool is_there(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

CloudKind cloud_kind_of(const std::optional<std::string>& kind) {
    return kind && *kind == "sfx" ? CloudKind::sfx : CloudKind::music;
}

bool is_whole_cloud_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return false;
    auto fd = open_regular(path);
    if (!fd) return false;
    std::array<char, 512> head;
    ssize_t n = ::read(fd->get(), head.data(), head.size());
    return n > 0 &&
           net::is_kind(std::string_view(head.data(), static_cast<size_t>(n)), net::kAudio);
}

Result<std::string> download_cloud_file(const std::string& file,
                                        const std::optional<std::string>& kind) {
    if (!is_cloud_file_name(file)) return fail("bad file");
    const CloudKind k = cloud_kind_of(kind);
    auto root = k == CloudKind::sfx ? cloud_sfx_dir() : cloud_lib_dir();
    if (!root) return fail("no dir");
    const fs::path files = *root / "files";
    const fs::path dest = files / file;
    auto lock = file_lock(dest);
    std::lock_guard guard(*lock);
    if (is_there(dest)) {
        if (is_whole_cloud_file(dest)) {
            (void)make_cloud_named_copy(path_to_string(dest), true);
            return path_to_string(dest);
        }
        drop(dest);  // an empty or foreign file never stands for the cloud file
    }
    auto got = fetch_into(files, file, k, stored_file_base(*root, k));
    if (!got) return fail(got.error());
    (void)make_cloud_named_copy(path_to_string(dest), true);
    return path_to_string(dest);
}

Result<std::string> cloud_music_cache(const std::string& file) {
    if (!is_cloud_file_name(file)) return fail("bad file");
    auto root = cloud_lib_dir();
    if (!root) return fail("no dir");
    const fs::path in_files = *root / "files" / file;
    if (is_there(in_files) && is_whole_cloud_file(in_files)) return path_to_string(in_files);
    const fs::path bg = *root / "bg";
    const fs::path dest = bg / file;
    auto lock = file_lock(dest);
    std::lock_guard guard(*lock);
    if (is_there(dest)) {
        if (is_whole_cloud_file(dest)) return path_to_string(dest);
        drop(dest);
    }
    auto text = read_file(*root / manifest_file_name(CloudKind::music));
    std::optional<std::string> t;
    if (text && is_valid_utf8(*text)) t = std::move(*text);
    auto got = fetch_into(bg, file, CloudKind::music,
                          music_file_base_or_default(https_url_only(manifest_base_line(t))));
    if (!got) return fail(got.error());
    return path_to_string(*got);
}

}  // namespace cv
