#pragma once
// The program's one HTTP transfer layer, on the lazily loaded libcurl table
// (service/curl.h): a request as plain data, its reply into memory under a
// cap, into a caller's sink, or into a file (a temporary file beside the
// target, SHA-256 on the fly, the declared length and the caller's content
// check, resumed by Range, renamed into place only when whole). Failures are
// one set of values that each feature turns into its own texts. Every call
// blocks its thread: call it from a worker or the blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/kinds.h"

namespace cv::net {

enum class Fault {
    setup,      // the HTTP module could not be loaded or a handle made
    net,        // no answer: name, connection, TLS, a reset before the body
    timeout,    // the total or the connect time-out passed
    stalled,    // slower than the stall rule for its whole time
    cut,        // the body ended before its declared length
    status,     // a final status the call does not take (see Error::status)
    too_large,  // the body passed its cap
    redirects,  // too many redirects, or one to a scheme the request forbids
    range,      // a range answer that does not continue what was asked
    length,     // a declared length other than the one the caller expects
    space,      // the disk (or the file size limit) is full
    disk,       // any other failure to create, write or rename the file
    sum,        // the body's SHA-256 is not the expected one
    kind,       // the body is not what the caller expects (its first bytes)
    empty,      // no body where a file was expected
    cancelled,  // the caller's flag, or its sink, stopped the transfer
};

// A short English word for logs and tests ("net", "cut", "sum", ...).
const char* fault_name(Fault f);

struct Error {
    Error(Fault f = Fault::net, long code = 0, std::string words = {}, std::string brief = {},
          std::string moved_to = {})
        : fault(f),
          status(code),
          detail(std::move(words)),
          summary(std::move(brief)),
          location(std::move(moved_to)) {}
    Fault fault = Fault::net;
    long status = 0;       // the final status when one arrived
    std::string detail;    // libcurl's or the system's own words, for logs
    std::string summary;   // libcurl's short text for its code (empty: not libcurl's)
    std::string location;  // a 3xx answer's resolved Location
    int os_error = 0;      // errno of a space or disk fault
};

template <class T>
using Result = std::expected<T, Error>;

// Shared connections, DNS cache and TLS sessions of the requests that name
// it; made lazily, lives for the process.
struct Pool;
std::shared_ptr<Pool> make_pool();
// Makes a handle the caller drives itself (a CURL*) share the pool.
void join_pool(Pool& pool, void* curl_handle);

enum class Redirects {
    none,        // a 3xx is the answer
    follow,      // followed; from an https address only to https
    https_only,  // followed, only ever to https
    protocols,   // followed to any scheme of Request::protocols
};

struct FormPart {
    std::string name;
    std::string data;
    std::string filename;  // empty: a plain field
    std::string type;      // empty: none sent
};

struct Reply {
    long status = 0;
    // Of the final answer; names lower-cased, a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;                // fetch() only
    std::string url;                 // the address that answered (after redirects)
    std::string redirect_url;        // a 3xx answer's resolved Location
    std::optional<uint64_t> length;  // the declared Content-Length
    std::string header(std::string_view lower_name) const;
};

struct Request {
    std::string url;
    std::string method;                // empty: GET, or POST with a body or form
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;   // sent with `content_type`
    std::string content_type;
    std::vector<FormPart> form;                    // multipart/form-data, parts in this order
    std::string user_agent;                        // empty: no User-Agent header
    std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
    std::chrono::milliseconds total_timeout{0};    // 0: none
    // The answer's head within `head_timeout`, then its body within
    // `body_timeout` (checked with the progress, about once a second); 0: none.
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds body_timeout{0};
    // Stall rule: fewer than `stall_bytes` a second for `stall_time` stops it.
    long stall_bytes = 0;
    std::chrono::seconds stall_time{0};
    Redirects redirects = Redirects::none;
    long max_redirects = 10;
    std::string protocols;  // schemes allowed for the first address, e.g. "http,https"
    bool use_system_proxy = true;
    bool any_encoding = false;  // Accept-Encoding of what libcurl decodes
    bool http2 = false;         // HTTP/2 over TLS when the host offers it
    long buffer_size = 0;       // libcurl's receive buffer; 0: its default
    std::shared_ptr<Pool> pool;
    const std::atomic<bool>* cancel = nullptr;
    // Bytes so far and the total expected (0: unknown), at most once per
    // `progress_every` and once at the end.
    std::function<void(uint64_t done, uint64_t total)> progress;
    std::chrono::milliseconds progress_every{0};
    // Polled with the progress (about once a second when idle); false stops
    // the transfer as cancelled.
    std::function<bool()> keep_going;
};

// A body consumer: the head of the answer and the next bytes; an error stops
// the transfer with it.
using Sink = std::function<std::optional<Error>(const Reply& head, std::string_view bytes)>;

// The transfer itself: every status is an answer. The reply carries no body.
Result<Reply> transfer(const Request& request, const Sink& sink);

struct MemoryRule {
    size_t max_body = size_t(16) << 20;
    // A final status outside 2xx is answered without reading its body.
    bool skip_error_body = false;
};
// The reply in memory; a body past `max_body` fails as too_large.
Result<Reply> fetch(const Request& request, const MemoryRule& rule = {});

struct FileRule {
    std::filesystem::path target;
    // Continue "<target>.part" by Range (within `attempts` answers after a
    // cut); without it the temporary file is a fresh one of this call.
    bool resume = false;
    int attempts = 1;
    // The partial file's own name when resuming (the caller's layout); empty:
    // "<target>.part". It may be the target itself for a caller that places
    // the whole file on its own.
    std::filesystem::path part;
    // A failure the next call may resume (cut, stall, time-out, no answer,
    // cancel) keeps the ".part"; every other failure removes it.
    bool keep_part = false;
    std::optional<uint64_t> size;  // the length expected; else the declared one
    uint64_t max_bytes = 0;        // without a known length; 0: no cap
    // A 416 to a resumed part whose answer names no length is whole at this
    // length (the caller's word for it); 0: none.
    uint64_t known_size = 0;
    std::string sha256;             // lower-case hex expected; empty: none
    bool announced_digest = false;  // also the Repr-Digest / Digest SHA-256 the host sends
    bool want_sha256 = false;       // Saved::sha256 even without a sum to check
    Kinds kinds = Kind::any;        // what the first bytes must be
    std::function<bool(std::string_view head)> check;  // the caller's own look at them
    bool allow_empty = false;
    // The head before any byte is written (status, type): an error refuses it.
    std::function<std::optional<Error>(const Reply& head)> on_head;
    bool sync = true;  // fsync before the rename
};

struct Saved {
    Reply head;  // of the last answer
    uint64_t size = 0;
    std::string sha256;  // lower-case hex, when hashed (a sum checked or asked for)
    bool resumed = false;
};
// The whole body at `rule.target`, or nothing new there: the temporary file
// is removed on any failure (only a regular file this transfer made or
// resumed, never what stands at the target). A status outside 2xx fails as
// Fault::status.
Result<Saved> download(const Request& request, const FileRule& rule);

// Lower-case hex of a digest.
std::string hex_of(const unsigned char* digest, size_t n);
// The SHA-256 (lower-case hex) of a regular file's bytes.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace cv::net
