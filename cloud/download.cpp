#include "cloud/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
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

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr auto kFileTimeout = std::chrono::seconds(120);
constexpr int kAttempts = 3;  // the first request and two resumptions

std::string os_error(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string errno_text() {
    return os_error(std::error_code(errno, std::system_category()));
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

// A web page where a file was expected: what a captive portal or a proxy's
// error answers with a 200.
bool looks_like_page(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    while (!head.empty() && is_ascii_space(head.front())) head.remove_prefix(1);
    std::string start = to_lower(head.substr(0, 14));
    return start.starts_with("<!doctype html") || start.starts_with("<html") ||
           start.starts_with("<head") || start.starts_with("<body");
}

std::optional<uint64_t> number_of(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// "bytes <first>-<last>/<total>": first and total (total none for "*").
std::optional<std::pair<uint64_t, std::optional<uint64_t>>> content_range(std::string_view v) {
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = number_of(v.substr(0, dash));
    if (!first) return std::nullopt;
    auto total_text = v.substr(slash + 1);
    if (total_text == "*") return std::pair{*first, std::optional<uint64_t>()};
    auto total = number_of(total_text);
    if (!total) return std::nullopt;
    return std::pair{*first, total};
}

// The SHA-256 the server vouches for, base64 as it sent it: Repr-Digest
// "sha-256=:…:" or Digest "SHA-256=…". Empty when it sent none.
std::string announced_sha256(const CloudReply& r) {
    for (const char* name : {"repr-digest", "digest"}) {
        std::string v = r.header(name);
        auto lower = to_lower(v);
        auto at = lower.find("sha-256=");
        if (at == std::string::npos) continue;
        std::string value = v.substr(at + 8);
        auto comma = value.find(',');
        if (comma != std::string::npos) value.resize(comma);
        value = std::string(trim_ascii(value));
        if (value.size() >= 2 && value.front() == ':' && value.back() == ':')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

Result<std::string> file_sha256_base64(const fs::path& path) {
    auto opened = open_regular(path);
    if (!opened) return fail(opened.error());
    const int fd = opened->release();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::array<char, 1 << 16> buf;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    if (n < 0) return fail("read failed");
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int w =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(len));
    out.resize(static_cast<size_t>(w));
    return out;
}

uint64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

struct Attempt {
    int fd = -1;
    uint64_t offset = 0;   // bytes of the ".part" the answer continues
    uint64_t written = 0;  // bytes this answer wrote
    std::optional<uint64_t> total;
    bool started = false;
    std::string stop;  // why the sink stopped
    bool restart = false;
};

// One GET into `part`, continuing it when it holds bytes already.
Result<CloudReply> fetch_once(const std::string& url, const fs::path& part, Attempt& a,
                              const std::function<void(uint64_t, uint64_t)>& progress) {
    a.offset = size_or_zero(part);
    CloudGet get;
    get.url = url;
    get.timeout = kFileTimeout;
    if (a.offset > 0) get.headers.push_back("Range: bytes=" + std::to_string(a.offset) + "-");
    get.sink = [&](const CloudReply& head, std::string_view bytes) {
        if (!a.started) {
            a.started = true;
            if (head.status < 200 || head.status > 299) {
                a.stop = "HTTP " + std::to_string(head.status);
                return false;
            }
            bool append = false;
            if (head.status == 206) {
                auto range = content_range(head.header("content-range"));
                if (!range || range->first != a.offset) {
                    a.stop = "bad range";
                    a.restart = true;
                    return false;
                }
                a.total = range->second;
                append = true;
            } else {
                a.offset = 0;
                if (auto len = number_of(head.header("content-length"))) a.total = *len;
            }
            if (a.offset == 0 && (to_lower(head.header("content-type")).starts_with("text/html") ||
                                  looks_like_page(bytes))) {
                a.stop = "not a file";
                return false;
            }
            a.fd = ::open(part.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
            if (a.fd < 0) {
                a.stop = errno_text();
                return false;
            }
        }
        const uint64_t limit = a.total ? *a.total : kMaxCloudFileBytes;
        if (a.offset + a.written + bytes.size() > limit) {
            a.stop = "longer than announced";
            a.restart = true;
            return false;
        }
        while (!bytes.empty()) {
            ssize_t w = ::write(a.fd, bytes.data(), bytes.size());
            if (w < 0) {
                if (errno == EINTR) continue;
                a.stop = errno_text();
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(w));
            a.written += static_cast<uint64_t>(w);
        }
        return true;
    };
    get.progress = [&](uint64_t, uint64_t) {
        if (progress) progress(a.offset + a.written, a.total.value_or(0));
    };
    auto reply = cloud_get(get, 0, &a.stop);
    if (a.fd >= 0) {
        if (::fsync(a.fd) != 0 && reply) reply = fail(errno_text());
        ::close(a.fd);
        a.fd = -1;
    }
    return reply;
}

void drop(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The whole file at `part`, checked; the ".part" stays behind only for a
// download that may be resumed.
Status fetch_file(const std::string& url, const fs::path& part,
                  const std::function<void(uint64_t, uint64_t)>& progress) {
    std::string last_error;
    for (int i = 0; i < kAttempts; ++i) {
        Attempt a;
        auto reply = fetch_once(url, part, a, progress);
        if (a.restart) {
            drop(part);
            last_error = a.stop;
            continue;
        }
        if (!reply) {
            last_error = reply.error();
            if (a.stop == "not a file") {
                drop(part);
                return fail("not a file");
            }
            if (a.stop.starts_with("HTTP ")) return fail(a.stop);
            // Cut off or timed out: resume from what arrived.
            if (a.written > 0) continue;
            return fail(last_error);
        }
        if (reply->status == 416) {
            // The ".part" no longer fits the file: start over.
            drop(part);
            last_error = "HTTP 416";
            continue;
        }
        if (reply->status < 200 || reply->status > 299)
            return fail("HTTP " + std::to_string(reply->status));
        if (!a.started) {
            // No body at all: an empty answer, never a file (nor the end of
            // one that a ".part" began).
            drop(part);
            if (a.offset == 0) return fail("empty file");
            last_error = "empty file";
            continue;
        }
        const uint64_t size = size_or_zero(part);
        if (size == 0) {
            drop(part);
            return fail("empty file");
        }
        if (a.total && size != *a.total) {
            last_error = "incomplete file";
            continue;
        }
        if (auto want = announced_sha256(*reply); !want.empty()) {
            auto got = file_sha256_base64(part);
            if (!got) return fail(got.error());
            if (*got != want) {
                drop(part);
                last_error = "digest mismatch";
                continue;
            }
        }
        return {};
    }
    return fail(last_error.empty() ? "incomplete file" : last_error);
}

// Into `dir`/`file` through "<file>.part", reporting progress as it goes.
Result<fs::path> fetch_into(const fs::path& dir, const std::string& file, CloudKind kind,
                            const std::string& base) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec));
    const fs::path dest = dir / file;
    const fs::path part = dir / (file + ".part");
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
    if (auto st = fetch_file(base + file, part, progress); !st) return fail(st.error());
    fs::rename(part, dest, ec);
    if (ec) return fail(os_error(ec));
    const uint64_t size = size_or_zero(dest);
    emit_event(
        "cloud-download-progress",
        Json{{"file", file}, {"kind", cloud_kind_text(kind)}, {"done", size}, {"total", size}});
    return dest;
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
    return n > 0 && !looks_like_page(std::string_view(head.data(), static_cast<size_t>(n)));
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
