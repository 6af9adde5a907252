#include "cloud/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // A body without a declared length that ended early passed the transfer.
    if (!is_whole_cloud_file(dest)) {
        std::error_code rc;
        fs::remove(dest, rc);
        return fail("incomplete file");
    }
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

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool read_at(int fd, uint64_t at, void* into, size_t n) {
    return ::pread(fd, into, n, off_t(at)) == ssize_t(n);
}

// The length the file's own container declares, where it declares one, set
// against what is on disk: a body cut short (a transfer without a declared
// length that ended early) is not a whole sound.
bool container_is_whole(int fd, net::Kind kind, std::string_view head, uint64_t size) {
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    switch (kind) {
        case net::Kind::wav: {
            if (head.size() < 12) return false;
            const uint32_t riff = le32(h + 4);
            // RF64 keeps its length elsewhere; 0xFFFFFFFF here says so.
            return riff == 0xFFFFFFFFu || size >= uint64_t(riff) + 8;
        }
        case net::Kind::mp4: {
            // The top-level boxes end exactly at the file's end.
            uint64_t at = 0;
            for (int boxes = 0; at < size && boxes < 100000; ++boxes) {
                unsigned char b[16];
                if (size - at < 8 || !read_at(fd, at, b, 8)) return false;
                uint64_t len = be32(b);
                if (len == 1) {
                    if (size - at < 16 || !read_at(fd, at + 8, b + 8, 8)) return false;
                    len = uint64_t(be32(b + 8)) << 32 | be32(b + 12);
                } else if (len == 0) {
                    return true;  // the last box runs to the end
                }
                if (len < 8 || len > size - at) return false;
                at += len;
            }
            return at == size;
        }
        case net::Kind::ogg: {
            // The last page carries the end-of-stream flag.
            const uint64_t tail = std::min<uint64_t>(size, 65536);
            std::string t(size_t(tail), '\0');
            if (!read_at(fd, size - tail, t.data(), t.size())) return false;
            const size_t page = t.rfind("OggS");
            return page != std::string::npos && page + 6 <= t.size() &&
                   (static_cast<unsigned char>(t[page + 5]) & 0x04) != 0;
        }
        case net::Kind::flac: {
            // The metadata blocks are whole and audio frames follow them.
            uint64_t at = 4;
            for (int blocks = 0; blocks < 1000; ++blocks) {
                unsigned char b[4];
                if (!read_at(fd, at, b, 4)) return false;
                at += 4 + (uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3]);
                if (at >= size) return false;
                if (b[0] & 0x80) return true;
            }
            return false;
        }
        case net::Kind::mp3: {
            // An ID3 tag declares its own length: audio must follow it.
            if (head.size() >= 10 && head.substr(0, 3) == "ID3") {
                const uint64_t tag =
                    10 + (uint64_t(h[6] & 0x7f) << 21 | uint64_t(h[7] & 0x7f) << 14 |
                          uint64_t(h[8] & 0x7f) << 7 | uint64_t(h[9] & 0x7f));
                return size > tag;
            }
            return true;
        }
        default:
            return true;
    }
}

}  // namespace

bool is_whole_cloud_file(const fs::path& path) {
    struct stat st {};
    auto fd = open_regular(path, st);
    if (!fd || st.st_size <= 0) return false;
    std::array<char, 512> head;
    const ssize_t n = ::pread(fd->get(), head.data(), head.size(), 0);
    if (n <= 0) return false;
    const std::string_view first(head.data(), static_cast<size_t>(n));
    const net::Kind kind = net::kind_of(first);
    if (!net::is_kind(first, net::kAudio) || kind == net::Kind::any) return false;
    return container_is_whole(fd->get(), kind, first, uint64_t(st.st_size));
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
