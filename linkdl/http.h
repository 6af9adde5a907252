#pragma once
// The downloader's browser-like HTTP client on libcurl: a desktop browser's
// user agent, 15 s to connect, no Accept-Encoding (bodies arrive byte for
// byte), and only http and https, redirects included, so an address from a
// site's description can never read a local file or reach another protocol.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace cv::linkdl {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36";

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// How long a seek's request and its answer are waited for awake, checking
// the socket without sleeping: on loopback both come within a fraction of a
// millisecond, and waking a sleeping thread costs about as much again.
inline constexpr auto kEagerWait = std::chrono::microseconds(1500);

struct BrowserResponse {
    long status = 0;
    std::string body;  // empty outside 2xx
    bool too_large = false;
};

// One GET within `timeout`; reading stops once the body passes `max_body`
// (too_large). Fails only when no answer arrived (the client's error text).
Result<BrowserResponse> browser_get(const std::string& url, std::chrono::milliseconds timeout,
                                    size_t max_body);

// A streamed GET for the preview proxy's seeks (every other request and
// download of the downloader goes through the transfer layer in net/).
// `on_head` gets the final status and headers before any body (also for an
// empty one) and answers whether to read the body; `on_body` answers false
// to stop. No limit on the whole request. Fails when no answer arrived; a
// stop by a callback is not a failure. `on_idle`, when set, is called at
// least every 400 ms while the transfer runs, bytes arriving or not, and
// once when the head did not come within the awake look (kEagerWait), just
// before the thread sleeps on it; it answers false to stop. A transfer that
// broke after the head is named in `broken` (libcurl's text), when given.
struct StreamCallbacks {
    std::function<bool(long status, const HeaderPairs& headers)> on_head;
    std::function<bool(const char* data, size_t len)> on_body;
    std::function<bool()> on_idle;
    std::string* broken = nullptr;
    // When above 0, `on_body` gets the bytes in pieces of up to this many,
    // handed on as soon as a round of reads has nothing more (libcurl itself
    // hands them on 16 KiB at a time, a system call each for the receiver).
    size_t batch = 0;
};
Status browser_stream(const std::string& url, const HeaderPairs& headers,
                      const StreamCallbacks& callbacks);

// A header that may be written into a request: a name of token characters,
// a value without CR, LF or NUL.
bool is_safe_header(std::string_view name, std::string_view value);

}  // namespace cv::linkdl
