#include "net/transfer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "service/curl.h"

namespace cv::net {

namespace fs = std::filesystem;
using service::CurlApi;

const char* fault_name(Fault f) {
    switch (f) {
        case Fault::setup:
            return "setup";
        case Fault::net:
            return "net";
        case Fault::timeout:
            return "timeout";
        case Fault::stalled:
            return "stalled";
        case Fault::cut:
            return "cut";
        case Fault::status:
            return "status";
        case Fault::too_large:
            return "too_large";
        case Fault::redirects:
            return "redirects";
        case Fault::range:
            return "range";
        case Fault::length:
            return "length";
        case Fault::space:
            return "space";
        case Fault::disk:
            return "disk";
        case Fault::sum:
            return "sum";
        case Fault::kind:
            return "kind";
        case Fault::empty:
            return "empty";
        case Fault::cancelled:
            return "cancelled";
    }
    return "net";
}

std::string Reply::header(std::string_view lower_name) const {
    auto it = headers.find(std::string(lower_name));
    return it == headers.end() ? std::string() : it->second;
}

std::string hex_of(const unsigned char* digest, size_t n) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// ---- connection pools ----

struct Pool {
    std::once_flag made;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[data].unlock();
}

// Made at the pool's first request, so a pool never loads libcurl by itself.
CURLSH* pool_share(Pool& pool, const CurlApi& api) {
    std::call_once(pool.made, [&] {
        CURLSH* share = api.share_init();
        if (!share) return;
        api.share_setopt(share, CURLSHOPT_LOCKFUNC, lock_cb);
        api.share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
        api.share_setopt(share, CURLSHOPT_USERDATA, &pool);
        api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        pool.share = share;
    });
    return pool.share;
}

}  // namespace

std::shared_ptr<Pool> make_pool() {
    // Never cleaned up: no request can outlive its share handle at exit.
    return std::make_shared<Pool>();
}

void join_pool(Pool& pool, void* curl_handle) {
    const CurlApi* api = service::curl_api();
    if (!api || !curl_handle) return;
    if (CURLSH* share = pool_share(pool, *api)) api->easy_setopt(curl_handle, CURLOPT_SHARE, share);
}

// ---- one transfer ----

namespace {

struct Call {
    const Request* request = nullptr;
    const Sink* sink = nullptr;
    const CurlApi* api = nullptr;
    CURL* curl = nullptr;
    Reply head;
    bool started = false;
    uint64_t received = 0;
    std::optional<Error> stop;
    std::chrono::steady_clock::time_point began, last_progress;
    std::optional<std::chrono::steady_clock::time_point> head_done;
    bool progressed = false;
};

void fill_head(Call& c) {
    c.api->easy_getinfo(c.curl, CURLINFO_RESPONSE_CODE, &c.head.status);
    curl_off_t length = -1;
    c.api->easy_getinfo(c.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) c.head.length = static_cast<uint64_t>(length);
    char* url = nullptr;
    c.api->easy_getinfo(c.curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url) c.head.url = url;
    char* location = nullptr;
    c.api->easy_getinfo(c.curl, CURLINFO_REDIRECT_URL, &location);
    if (location) c.head.redirect_url = location;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& c = *static_cast<Call*>(user);
    std::string_view line(data, size * count);
    // A new status line (a redirect, "100 Continue") starts the head afresh.
    if (line.starts_with("HTTP/")) {
        c.head.headers.clear();
        c.head_done.reset();
        return size * count;
    }
    // The blank line ends a head; an interim 1xx head is followed by another.
    if (line == "\r\n" || line == "\n") c.head_done = std::chrono::steady_clock::now();
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        c.head.headers[to_lower(trim_ascii(line.substr(0, colon)))] =
            std::string(trim_ascii(line.substr(colon + 1)));
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& c = *static_cast<Call*>(user);
    const size_t n = size * count;
    if (!c.started) {
        c.started = true;
        fill_head(c);
    }
    if (c.request->cancel && c.request->cancel->load(std::memory_order_relaxed)) {
        c.stop = Error{Fault::cancelled, c.head.status, "cancelled"};
        return 0;
    }
    if (auto e = (*c.sink)(c.head, std::string_view(data, n))) {
        c.stop = std::move(*e);
        if (c.stop->status == 0) c.stop->status = c.head.status;
        return 0;
    }
    c.received += n;
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& c = *static_cast<Call*>(user);
    const Request& r = *c.request;
    if ((r.cancel && r.cancel->load(std::memory_order_relaxed)) ||
        (r.keep_going && !r.keep_going())) {
        c.stop = Error{Fault::cancelled, c.head.status, "cancelled"};
        return 1;
    }
    if (r.head_timeout.count() > 0 || r.body_timeout.count() > 0) {
        const auto t = std::chrono::steady_clock::now();
        const bool late = !c.head_done
                              ? r.head_timeout.count() > 0 && t - c.began > r.head_timeout
                              : r.body_timeout.count() > 0 && t - *c.head_done > r.body_timeout;
        if (late) {
            c.stop = Error{Fault::timeout, c.head.status, c.head_done ? "body late" : "head late"};
            return 1;
        }
    }
    if (r.progress && now > 0) {
        auto t = std::chrono::steady_clock::now();
        if (!c.progressed || t - c.last_progress >= r.progress_every ||
            (total > 0 && now >= total)) {
            c.progressed = true;
            c.last_progress = t;
            r.progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total > 0 ? total : 0));
        }
    }
    return 0;
}

void set_options(Call& c, const Request& r, curl_slist*& headers, curl_mime*& mime, char* errbuf) {
    const CurlApi& api = *c.api;
    CURL* h = c.curl;
    api.easy_setopt(h, CURLOPT_URL, r.url.c_str());
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &c);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &c);
    api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(h, CURLOPT_XFERINFODATA, &c);
    api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (!r.protocols.empty()) api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
    if (r.redirects != Redirects::none) {
        api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        api.easy_setopt(h, CURLOPT_MAXREDIRS, r.max_redirects);
        const bool https = r.redirects == Redirects::https_only || r.url.starts_with("https://");
        const char* allowed = https ? "https" : "http,https";
        if (r.redirects == Redirects::protocols && !r.protocols.empty())
            allowed = r.protocols.c_str();
        api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
    }
    if (!r.user_agent.empty()) api.easy_setopt(h, CURLOPT_USERAGENT, r.user_agent.c_str());
    if (r.connect_timeout.count() > 0)
        api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    if (r.total_timeout.count() > 0)
        api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    if (r.stall_bytes > 0 && r.stall_time.count() > 0) {
        api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, r.stall_bytes);
        api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall_time.count()));
    }
    if (!r.use_system_proxy) api.easy_setopt(h, CURLOPT_PROXY, "");
    if (r.any_encoding) api.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (r.http2) api.easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    if (r.buffer_size > 0) api.easy_setopt(h, CURLOPT_BUFFERSIZE, r.buffer_size);
    if (r.pool)
        if (CURLSH* share = pool_share(*r.pool, api)) api.easy_setopt(h, CURLOPT_SHARE, share);

    for (const auto& line : r.headers) headers = api.slist_append(headers, line.c_str());
    if (!r.form.empty()) {
        mime = api.mime_init(h);
        for (const auto& p : r.form) {
            curl_mimepart* part = api.mime_addpart(mime);
            api.mime_name(part, p.name.c_str());
            api.mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) api.mime_filename(part, p.filename.c_str());
            if (!p.type.empty()) api.mime_type(part, p.type.c_str());
        }
        api.easy_setopt(h, CURLOPT_MIMEPOST, mime);
        headers = api.slist_append(headers, "Expect:");
    } else if (r.body) {
        api.easy_setopt(h, CURLOPT_POST, 1L);
        api.easy_setopt(h, CURLOPT_POSTFIELDS, r.body->data());
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        if (!r.content_type.empty())
            headers = api.slist_append(headers, ("Content-Type: " + r.content_type).c_str());
        // No "Expect: 100-continue" round trip for larger bodies.
        headers = api.slist_append(headers, "Expect:");
    }
    if (!r.method.empty() && r.method != "GET" && r.method != "POST")
        api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.method == "POST" && !r.body && r.form.empty()) {
        api.easy_setopt(h, CURLOPT_POST, 1L);
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    }
    if (r.method == "HEAD") api.easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (headers) api.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
}

Error failure_of(const Call& c, CURLcode rc, const char* errbuf) {
    std::string detail = errbuf[0] ? std::string(errbuf) : c.api->easy_strerror(rc);
    long status = c.head.status;
    auto error = [&](Fault f) { return Error{f, status, detail, c.api->easy_strerror(rc), {}}; };
    switch (rc) {
        case CURLE_ABORTED_BY_CALLBACK:
            return error(Fault::cancelled);
        case CURLE_OPERATION_TIMEDOUT: {
            const Request& r = *c.request;
            auto spent = std::chrono::steady_clock::now() - c.began;
            const bool total = r.total_timeout.count() > 0 && spent >= r.total_timeout;
            if (!total && r.stall_bytes > 0 && c.started) return error(Fault::stalled);
            return error(Fault::timeout);
        }
        case CURLE_TOO_MANY_REDIRECTS:
            return error(Fault::redirects);
        case CURLE_UNSUPPORTED_PROTOCOL: {
            long redirects = 0;
            c.api->easy_getinfo(c.curl, CURLINFO_REDIRECT_COUNT, &redirects);
            return error(redirects > 0 || status / 100 == 3 ? Fault::redirects : Fault::net);
        }
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP2:
        case CURLE_GOT_NOTHING:
        case CURLE_BAD_CONTENT_ENCODING:
            return error(c.started ? Fault::cut : Fault::net);
        default:
            return error(Fault::net);
    }
}

}  // namespace

Result<Reply> transfer(const Request& request, const Sink& sink) {
    std::string why;
    const CurlApi* api = service::curl_api(&why);
    if (!api) return std::unexpected(Error{Fault::setup, 0, why});
    CURL* curl = api->easy_init();
    if (!curl) return std::unexpected(Error{Fault::setup, 0, "curl_easy_init failed"});
    Call c;
    c.request = &request;
    c.sink = &sink;
    c.api = api;
    c.curl = curl;
    c.began = std::chrono::steady_clock::now();
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    set_options(c, request, headers, mime, errbuf.data());
    const CURLcode rc = api->easy_perform(curl);
    if (!c.started) fill_head(c);
    std::optional<Error> failed;
    if (c.stop)
        failed = std::move(c.stop);
    else if (rc != CURLE_OK)
        failed = failure_of(c, rc, errbuf.data());
    api->slist_free_all(headers);
    if (mime) api->mime_free(mime);
    api->easy_cleanup(curl);
    if (failed) return std::unexpected(std::move(*failed));
    return std::move(c.head);
}

// ---- into memory ----

namespace {
// Not a failure: a status outside 2xx whose body the caller does not want.
constexpr const char* kSkipped = "\x01skipped";
}  // namespace

Result<Reply> fetch(const Request& request, const MemoryRule& rule) {
    std::string body;
    Sink sink = [&](const Reply& head, std::string_view bytes) -> std::optional<Error> {
        if (rule.skip_error_body && (head.status < 200 || head.status > 299))
            return Error{Fault::status, head.status, kSkipped};
        if (bytes.size() > rule.max_body - body.size())
            return Error{Fault::too_large, head.status,
                         "reply larger than " + std::to_string(rule.max_body) + " bytes"};
        body.append(bytes);
        return std::nullopt;
    };
    auto reply = transfer(request, sink);
    if (!reply) {
        if (reply.error().fault == Fault::status && reply.error().detail == kSkipped) {
            Reply r;
            r.status = reply.error().status;
            return r;
        }
        return reply;
    }
    reply->body = std::move(body);
    return reply;
}

// ---- into a file ----

namespace {

using Digest = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

Digest new_digest() {
    Digest d(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr);
    return d;
}

std::string errno_text(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

Error io_error(int e) {
    const bool full = e == ENOSPC || e == EFBIG || e == EDQUOT;
    Error out{full ? Fault::space : Fault::disk, 0, errno_text(e)};
    out.os_error = e;
    return out;
}

std::optional<uint64_t> number_of(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    return v;
}

struct ContentRange {
    uint64_t first = 0, last = 0;
    std::optional<uint64_t> total;  // none for "*"
};

// "bytes <first>-<last>/<total>".
std::optional<ContentRange> content_range(std::string_view v) {
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = number_of(v.substr(0, dash));
    auto last = number_of(v.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange out{*first, *last, std::nullopt};
    auto total_text = v.substr(slash + 1);
    if (total_text != "*") {
        out.total = number_of(total_text);
        if (!out.total || *out.total <= *last) return std::nullopt;
    }
    return out;
}

// The SHA-256 the host vouches for, base64: Repr-Digest "sha-256=:…:" or
// Digest "SHA-256=…". Empty when it sent none.
std::string announced_sha256(const Reply& r) {
    for (const char* name : {"repr-digest", "digest"}) {
        std::string v = r.header(name);
        auto at = to_lower(v).find("sha-256=");
        if (at == std::string::npos) continue;
        std::string value = v.substr(at + 8);
        if (auto comma = value.find(','); comma != std::string::npos) value.resize(comma);
        value = std::string(trim_ascii(value));
        if (value.size() >= 2 && value.front() == ':' && value.back() == ':')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

std::string base64_of(const unsigned char* md, unsigned len) {
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int w =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(len));
    out.resize(static_cast<size_t>(w));
    return out;
}

// The temporary file: opened only as a regular file, and removed only while
// it is still the file this transfer holds.
struct Part {
    fs::path path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;

    ~Part() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void remove() {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev &&
            st.st_ino == ino)
            ::unlink(path.c_str());
        close();
    }
    bool remember() {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        dev = st.st_dev;
        ino = st.st_ino;
        return true;
    }
};

std::optional<Error> open_part(Part& p, const FileRule& rule) {
    const fs::path& target = rule.target;
    if (rule.resume) {
        p.path = rule.part;
        if (p.path.empty()) {
            p.path = target;
            p.path += ".part";
        }
        p.fd = ::open(p.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (p.fd < 0) return io_error(errno);
    } else {
        std::string tmpl = target.string() + ".part-XXXXXX";
        p.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (p.fd < 0) return io_error(errno);
        p.path = tmpl;
        ::fchmod(p.fd, 0644);
    }
    if (!p.remember()) {
        // Something else stands at the ".part" name: neither used nor removed.
        p.close();
        return Error{Fault::disk, 0, "not a regular file: " + p.path.string()};
    }
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
    return std::nullopt;
}

std::optional<Error> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(w));
    }
    return std::nullopt;
}

// The bytes already in the ".part", into the digest.
std::optional<Error> hash_existing(int fd, uint64_t size, EVP_MD_CTX* digest) {
    std::vector<char> block(1 << 20);
    uint64_t at = 0;
    while (at < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - at, block.size()));
        ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return io_error(n < 0 ? errno : EIO);
        EVP_DigestUpdate(digest, block.data(), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    return std::nullopt;
}

bool resumable(Fault f) {
    return f == Fault::cut || f == Fault::stalled || f == Fault::timeout || f == Fault::net;
}

}  // namespace

Result<std::string> sha256_of_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(io_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(Error{Fault::disk, 0, "not a regular file: " + path.string()});
    }
    Digest digest = new_digest();
    auto e = hash_existing(fd, static_cast<uint64_t>(st.st_size), digest.get());
    ::close(fd);
    if (e) return std::unexpected(std::move(*e));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(digest.get(), md, &len);
    return hex_of(md, len);
}

Result<Saved> download(const Request& request, const FileRule& rule) {
    Part part;
    if (auto e = open_part(part, rule)) return std::unexpected(std::move(*e));
    Digest digest = new_digest();
    // Hashed only for a sum to check or hand back.
    const bool hashing = !rule.sha256.empty() || rule.announced_digest || rule.want_sha256;
    uint64_t offset = 0;  // bytes of the ".part" the next answer continues
    if (rule.resume) {
        struct stat st {};
        ::fstat(part.fd, &st);
        offset = static_cast<uint64_t>(st.st_size);
        const uint64_t cap = rule.size ? *rule.size : rule.max_bytes;
        if (cap > 0 && offset > cap) offset = 0;
        if (offset > 0 && hashing)
            if (auto e = hash_existing(part.fd, offset, digest.get())) offset = 0;
        if (offset == 0) {
            ::ftruncate(part.fd, 0);
            EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
        }
        ::lseek(part.fd, static_cast<off_t>(offset), SEEK_SET);
    }
    auto give_up = [&](Error e) -> Result<Saved> {
        if (rule.keep_part && rule.resume && (resumable(e.fault) || e.fault == Fault::cancelled))
            part.close();
        else
            part.remove();
        return std::unexpected(std::move(e));
    };
    auto restart = [&] {
        offset = 0;
        ::ftruncate(part.fd, 0);
        ::lseek(part.fd, 0, SEEK_SET);
        EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    };

    Saved saved;
    int budget = std::max(1, rule.attempts);
    bool restarted = false;  // a 416 starts over once, beside the attempts
    for (int attempt = 0; attempt < budget; ++attempt) {
        Request r = request;
        if (offset > 0) r.headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
        if (request.progress) {
            r.progress = [&](uint64_t done, uint64_t total) {
                const uint64_t whole = rule.size ? *rule.size : total ? offset + total : 0;
                request.progress(offset + done, whole);
            };
        }
        uint64_t written = 0;
        std::optional<uint64_t> total;  // the whole file's length, as declared
        bool began = false;
        Reply refused;  // the head of an answer outside 2xx
        Sink sink = [&](const Reply& head, std::string_view bytes) -> std::optional<Error> {
            if (!began) {
                began = true;
                if (head.status < 200 || head.status > 299) refused = head;
                if (head.status < 200 || head.status > 299)
                    return Error{Fault::status,
                                 head.status,
                                 "HTTP " + std::to_string(head.status),
                                 {},
                                 head.redirect_url};
                if (rule.on_head)
                    if (auto e = rule.on_head(head)) return e;
                if (head.status == 206) {
                    auto range = content_range(head.header("content-range"));
                    if (!range || range->first != offset)
                        return Error{Fault::range, 206,
                                     "Content-Range \"" + head.header("content-range") +
                                         "\" for bytes " + std::to_string(offset) + "-"};
                    total = range->total;
                    if (!total && head.length) total = offset + *head.length;
                } else {
                    // The host sent the whole file: start over.
                    if (offset > 0) restart();
                    total = head.length;
                }
                if (total && !rule.size && rule.max_bytes > 0 && *total > rule.max_bytes)
                    return Error{Fault::too_large, head.status,
                                 "declared " + std::to_string(*total) + " bytes, at most " +
                                     std::to_string(rule.max_bytes)};
                if (total && rule.size && *total != *rule.size)
                    return Error{Fault::length, head.status,
                                 "declared " + std::to_string(*total) + " bytes, expected " +
                                     std::to_string(*rule.size)};
            }
            const uint64_t cap = rule.size ? *rule.size : total ? *total : rule.max_bytes;
            if (cap > 0 && bytes.size() > cap - std::min(cap, offset + written))
                return Error{Fault::too_large, head.status,
                             "longer than " + std::to_string(cap) + " bytes"};
            if (auto e = write_all(part.fd, bytes)) return e;
            if (hashing) EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size());
            written += bytes.size();
            return std::nullopt;
        };
        auto got = transfer(r, sink);
        // A 416 to a resumed part: whole when the host's length is the part's
        // ("bytes */N"), else the part is not the host's file and starts over once.
        auto whole_at_416 = [&](const Reply& head) {
            auto v = head.header("content-range");
            if (v.starts_with("bytes */"))
                return number_of(std::string_view(v).substr(8)) == offset;
            return rule.known_size > 0 && rule.known_size == offset;
        };
        bool whole = false;
        // Whole, or started over (false: the 416 stands as a failure).
        auto take_416 = [&](const Reply& head) {
            if (whole_at_416(head)) return whole = true;
            if (restarted) return false;
            restarted = true;
            restart();
            ++budget;
            return true;
        };
        if (!got) {
            Error e = std::move(got.error());
            const bool more = attempt + 1 < budget;
            if (e.fault == Fault::status && e.status == 416 && offset > 0 && take_416(refused)) {
                if (!whole) continue;
                saved.head = refused;
            } else if (rule.resume && more && written > 0 && resumable(e.fault)) {
                offset += written;
                continue;
            } else {
                return give_up(std::move(e));
            }
        } else {
            saved.head = std::move(*got);
            if (saved.head.status == 416 && offset > 0 && take_416(saved.head) && !whole) continue;
        }
        const long status = saved.head.status;
        if (!whole && (status < 200 || status > 299))
            return give_up(Error{Fault::status,
                                 status,
                                 "HTTP " + std::to_string(status),
                                 {},
                                 saved.head.redirect_url});
        if (!began && !whole) {
            // No body at all: nothing of this answer to keep.
            if (status == 200 && offset > 0) restart();
            if (!saved.head.length)
                total = 0;
            else
                total = saved.head.length;
        }
        const uint64_t size = offset + written;
        if (total && size < *total) {
            if (rule.resume && attempt + 1 < budget && written > 0) {
                offset = size;
                continue;
            }
            return give_up(
                Error{Fault::cut, status,
                      std::to_string(size) + " of " + std::to_string(*total) + " bytes"});
        }
        if (rule.size && size != *rule.size)
            return give_up(
                Error{size < *rule.size ? Fault::cut : Fault::length, status,
                      std::to_string(size) + " of " + std::to_string(*rule.size) + " bytes"});
        if (size == 0 && !rule.allow_empty)
            return give_up(Error{Fault::empty, status, "empty body"});
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(digest.get(), md, &len);
        if (hashing) saved.sha256 = hex_of(md, len);
        saved.size = size;
        saved.resumed = offset > 0;
        if (!rule.sha256.empty() && to_lower(rule.sha256) != saved.sha256)
            return give_up(Error{Fault::sum, status, "SHA-256 " + saved.sha256});
        if (rule.announced_digest) {
            auto want = announced_sha256(saved.head);
            if (!want.empty() && want != base64_of(md, len))
                return give_up(Error{Fault::sum, status, "announced digest " + want});
        }
        if (!rule.kinds.any() || rule.check) {
            std::array<char, 512> head{};
            ssize_t n = ::pread(part.fd, head.data(), head.size(), 0);
            if (n < 0) return give_up(io_error(errno));
            std::string_view first(head.data(), static_cast<size_t>(n));
            if (!is_kind(first, rule.kinds) || (rule.check && !rule.check(first)))
                return give_up(Error{Fault::kind, status, "not the expected kind of file"});
        }
        if (rule.sync && ::fsync(part.fd) != 0) return give_up(io_error(errno));
        if (part.path != rule.target && ::rename(part.path.c_str(), rule.target.c_str()) != 0)
            return give_up(io_error(errno));
        part.close();
        return saved;
    }
    return give_up(Error{Fault::cut, saved.head.status, "incomplete after every attempt"});
}

}  // namespace cv::net
