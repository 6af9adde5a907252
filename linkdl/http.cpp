#include "linkdl/http.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ascii.h"
#include "net/transfer.h"
#include "service/curl.h"
#include "service/http.h"

namespace cv::linkdl {

namespace {

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

void configure(const service::CurlApi* api, CURL* c, const std::string& url);

// The common settings of every request; none when libcurl is missing.
Result<Handle> new_handle(const service::CurlApi*& api, const std::string& url) {
    std::string err;
    api = service::curl_api(&err);
    if (!api) return fail(err);
    Handle h(api->easy_init(), api->easy_cleanup);
    if (!h) return fail("libcurl: easy_init");
    configure(api, h.get(), url);
    return h;
}

void configure(const service::CurlApi* api, CURL* c, const std::string& url) {
    api->easy_setopt(c, CURLOPT_URL, url.c_str());
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(c, CURLOPT_USERAGENT, std::string(kBrowserUserAgent).c_str());
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
}

struct Streamed {
    const service::CurlApi* api = nullptr;
    CURL* curl = nullptr;
    const StreamCallbacks* callbacks = nullptr;
    HeaderPairs headers;  // of the response being read
    bool head_sent = false;
    bool stopped = false;
    std::string batch;  // body bytes not yet handed on (callbacks->batch > 0)
    // What is gathered before it is handed on: small at first, so a
    // player's first bytes never wait for a whole batch (libcurl reads on
    // while the host keeps sending), then doubling up to callbacks->batch.
    size_t gather = 16 * 1024;
};

// Hands on the gathered bytes; false when the callback stopped the stream.
bool flush_batch(Streamed& s) {
    if (s.batch.empty() || s.stopped) return !s.stopped;
    const bool go_on = s.callbacks->on_body(s.batch.data(), s.batch.size());
    s.batch.clear();
    s.gather = std::min(s.gather * 2, s.callbacks->batch);
    if (!go_on) s.stopped = true;
    return go_on;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool send_head(Streamed& s) {
    s.head_sent = true;
    long status = 0;
    s.api->easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!s.callbacks->on_head(status, s.headers)) {
        s.stopped = true;
        return false;
    }
    return true;
}

bool has_header(const HeaderPairs& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name)) return true;
    return false;
}

size_t stream_header(char* data, size_t one, size_t n, void* user) {
    auto& s = *static_cast<Streamed*>(user);
    std::string_view line(data, one * n);
    // Each response (a redirect, a 100 Continue, the final one) starts anew.
    if (line.starts_with("HTTP/")) {
        s.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        s.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    } else if (trim(line).empty() && !s.head_sent) {
        // The final response's head goes out as soon as it is whole, not
        // with its first body bytes: a player's seek sees it a round sooner.
        long status = 0;
        s.api->easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
        const bool followed = status >= 300 && status <= 399 && has_header(s.headers, "location");
        if (status >= 200 && !followed && !send_head(s)) return 0;
    }
    return one * n;
}

size_t stream_body(char* data, size_t one, size_t n, void* user) {
    auto& s = *static_cast<Streamed*>(user);
    const size_t len = one * n;
    if (!s.head_sent && !send_head(s)) return 0;
    const size_t batch = std::min(s.callbacks->batch, s.gather);
    if (batch > 0) {
        if (s.batch.size() + len > batch && !flush_batch(s)) return 0;
        if (len < batch) {
            if (s.batch.capacity() < s.callbacks->batch) s.batch.reserve(s.callbacks->batch);
            s.batch.append(data, len);
            if (s.batch.size() == batch && !flush_batch(s)) return 0;
            return len;
        }
    }
    if (!s.callbacks->on_body(data, len)) {
        s.stopped = true;
        return 0;
    }
    if (batch > 0) s.gather = std::min(s.gather * 2, s.callbacks->batch);
    return len;
}

}  // namespace

bool is_safe_header(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
    for (unsigned char c : name)
        if (!std::isalnum(c) && kTokenExtra.find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

Result<BrowserResponse> browser_get(const std::string& url, std::chrono::milliseconds timeout,
                                    size_t max_body) {
    net::Request r;
    r.url = url;
    r.protocols = "http,https";
    r.redirects = net::Redirects::protocols;
    r.user_agent = std::string(kBrowserUserAgent);
    r.connect_timeout = std::chrono::milliseconds(15'000);
    r.total_timeout = timeout;
    BrowserResponse response;
    auto got = net::fetch(r, net::MemoryRule{max_body, true});
    if (!got) {
        if (got.error().fault != net::Fault::too_large)
            return fail(got.error().summary.empty() ? got.error().detail : got.error().summary);
        response.status = got.error().status;
        response.too_large = true;
        return response;
    }
    response.status = got->status;
    response.body = std::move(got->body);
    return response;
}

// Handles of finished streams, kept for the next one: a seek's request
// then starts without building a handle and its transfer machinery.
struct StreamHandles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};
struct SpareHandles {
    std::mutex mu;
    std::vector<StreamHandles> handles;
};
SpareHandles& spare_handles() {
    static auto* s = new SpareHandles;  // stream threads may outlive main
    return *s;
}
constexpr size_t kMaxSpareHandles = 4;  // a player holds one or two at once

// easy_perform's own loop, but the head is waited for awake (kEagerWait)
// and the idle callback is called between reads.
constexpr auto kIdleEvery = std::chrono::milliseconds(400);
CURLcode perform_stream(const service::CurlApi* api, StreamHandles h, Streamed& s) {
    if (api->multi_add_handle(h.multi, h.easy) != CURLM_OK)  // easy_perform calls no idle
        return s.callbacks->on_idle ? CURLE_FAILED_INIT : api->easy_perform(h.easy);
    const auto start = std::chrono::steady_clock::now();
    auto idle_at = start + kIdleEvery;
    int running = 1;
    bool looking = true;  // the awake look for the head
    CURLcode rc = CURLE_OK;
    while (running) {
        if (api->multi_perform(h.multi, &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        // What this round read goes on now: a player's first bytes wait
        // for nothing more.
        if (!flush_batch(s)) break;
        if (!running) break;
        if (s.callbacks->on_idle) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= idle_at) {
                idle_at = now + kIdleEvery;
                if (!s.callbacks->on_idle()) {
                    s.stopped = true;
                    break;
                }
            }
        }
        const bool eager = !s.head_sent && std::chrono::steady_clock::now() - start < kEagerWait;
        // The idle check also hears when the awake look ends without a
        // head: the caller may have work for the time the thread sleeps.
        if (!eager && looking) {
            looking = false;
            if (!s.head_sent && s.callbacks->on_idle && !s.callbacks->on_idle()) {
                s.stopped = true;
                break;
            }
        }
        // Looking awake, the thread still gives way to any other that is
        // ready on its CPU: often the host's own, woken by the request.
        if (eager) ::sched_yield();
        const int wait = eager ? 0 : s.callbacks->on_idle ? int(kIdleEvery.count()) : 1000;
        if (api->multi_poll(h.multi, nullptr, 0, wait, nullptr) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* m = api->multi_info_read(h.multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == h.easy) rc = m->data.result;
    api->multi_remove_handle(h.multi, h.easy);
    return rc;
}

Status browser_stream(const std::string& url, const HeaderPairs& headers,
                      const StreamCallbacks& callbacks) {
    const service::CurlApi* api = nullptr;
    StreamHandles handles;
    {
        std::unique_lock lock(spare_handles().mu);
        auto& spare = spare_handles().handles;
        if (!spare.empty()) {
            handles = spare.back();
            spare.pop_back();
            lock.unlock();
            api = service::curl_api();
            api->easy_reset(handles.easy);
            configure(api, handles.easy, url);
        }
    }
    if (!handles.easy) {
        auto made = new_handle(api, url);
        if (!made) return fail(std::move(made.error()));
        handles.easy = made->release();
        handles.multi = api->multi_init();
        if (!handles.multi) {
            api->easy_cleanup(handles.easy);
            return fail("libcurl: multi_init");
        }
    }
    struct GiveBack {
        const service::CurlApi* api;
        StreamHandles h;
        ~GiveBack() {
            {
                std::lock_guard lock(spare_handles().mu);
                if (spare_handles().handles.size() < kMaxSpareHandles) {
                    spare_handles().handles.push_back(h);
                    return;
                }
            }
            api->multi_cleanup(h.multi);
            api->easy_cleanup(h.easy);
        }
    } give_back{api, handles};
    CURL* c = handles.easy;
    // A player seeks with one request after another to the same host: they
    // share connections instead of each opening (and shaking hands) anew.
    static const auto pool = service::make_connection_pool();
    service::join_pool(*pool, c);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        if (!is_safe_header(name, value)) continue;
        list = api->slist_append(list, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> owned(list, api->slist_free_all);
    Streamed s;
    s.api = api;
    s.curl = c;
    s.callbacks = &callbacks;
    if (list) api->easy_setopt(c, CURLOPT_HTTPHEADER, list);
    api->easy_setopt(c, CURLOPT_HEADERFUNCTION, &stream_header);
    api->easy_setopt(c, CURLOPT_HEADERDATA, &s);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, &stream_body);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &s);
    // Large reads: a long stream costs one system call per megabyte or two
    // (each costs dearly in a virtual machine); a read still returns
    // whatever has arrived, so the first bytes are not held back.
    api->easy_setopt(c, CURLOPT_BUFFERSIZE, 2L * 1024 * 1024);
    CURLcode rc = perform_stream(api, handles, s);
    (void)flush_batch(s);  // the last round's bytes, also of a broken transfer
    if (s.stopped) return {};
    if (rc != CURLE_OK && !s.head_sent) return fail(api->easy_strerror(rc));
    if (rc != CURLE_OK && callbacks.broken) *callbacks.broken = api->easy_strerror(rc);
    if (!s.head_sent) send_head(s);  // an empty body
    return {};
}

}  // namespace cv::linkdl
