#include "inbox/stock.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/ascii.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "footage/library.h"
#include "footage/state.h"
#include "inbox/places.h"
#include "platform/process.h"
#include "service/curl.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::inbox {

namespace {

using Clock = std::chrono::steady_clock;

struct Url {
    std::string scheme, host, path, query;
};

std::optional<std::string> url_part(const service::CurlApi* api, CURLU* u, CURLUPart part) {
    char* out = nullptr;
    if (api->url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    api->free(out);
    return s;
}

// An absolute address, parsed; none when it is not one.
std::optional<Url> parse_url(const std::string& text) {
    const service::CurlApi* api = service::curl_api();
    if (!api) return std::nullopt;
    CURLU* u = api->url();
    if (!u) return std::nullopt;
    std::optional<Url> out;
    // Any scheme parses; callers check it.
    if (api->url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        auto scheme = url_part(api, u, CURLUPART_SCHEME);
        auto host = url_part(api, u, CURLUPART_HOST);
        if (scheme && host) {
            out = Url{ascii_lower(*scheme), ascii_lower(*host),
                      url_part(api, u, CURLUPART_PATH).value_or("/"),
                      url_part(api, u, CURLUPART_QUERY).value_or("")};
        }
    }
    api->url_cleanup(u);
    return out;
}

// `rel` resolved against `base`; none when it does not resolve.
std::optional<std::string> resolve_url(const std::string& base, const std::string& rel) {
    const service::CurlApi* api = service::curl_api();
    if (!api) return std::nullopt;
    CURLU* u = api->url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    if (api->url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        api->url_set(u, CURLUPART_URL, rel.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
        out = url_part(api, u, CURLUPART_URL);
    api->url_cleanup(u);
    return out;
}

bool is_loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// A configured root: its scheme and host.
struct Root {
    std::string scheme = "https";
    std::string host;
    std::string text;  // the root address, ending in "/"
};

Root root_of(const std::string& address, const std::string& fallback_host) {
    Root r;
    if (auto u = parse_url(address)) {
        r.scheme = u->scheme;
        r.host = u->host;
        r.text = address;
    } else {
        r.host = fallback_host;
        r.text = "https://" + fallback_host;
    }
    if (r.text.empty() || r.text.back() != '/') r.text += '/';
    return r;
}

Root file_root() {
    const char* base = std::getenv("CV_STOCK_FILE_BASE");
    return root_of(base && *base ? base : "https://cdn.pixabay.com", "cdn.pixabay.com");
}

std::string site_host() {
    const char* h = std::getenv("CV_STOCK_SITE_HOST");
    return ascii_lower(h && *h ? h : "pixabay.com");
}

Root service_root() {
    return root_of(service::service_base(), "");
}

// https, or http where that root is itself plain http on the loopback.
bool scheme_allowed(const std::string& scheme, const Root& root) {
    if (scheme == "https") return true;
    return scheme == "http" && root.scheme == "http" && is_loopback(root.host);
}

bool is_service_host(const std::string& host, const Root& service) {
    return !service.host.empty() && (host == service.host || host == "www." + service.host);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// ---- stock_direct -----------------------------------------------------------

std::mutex g_direct_mu;
std::optional<bool> g_direct;

// ---- the transfer ---------------------------------------------------------

struct Transfer {
    FILE* file = nullptr;
    std::string partial;
    uint64_t partial_size = 0;
    uint64_t expected_size = 0;
    const StockProgress* progress = nullptr;
    // The current response's head.
    long status = 0;
    std::string content_type;
    bool type_known = false;
    std::optional<std::string> content_range;
    bool head_seen = false;  // any response head arrived
    // Decided at the first body byte (or at the end for an empty body).
    bool decided = false;
    std::optional<StockFetchError> stop;  // why the body was refused
    uint64_t start = 0;
    uint64_t total = 0;
    uint64_t written = 0;
    bool restart = false;  // a 416 or a 206 that does not fit: once more from 0
};

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->head_seen = true;
        t->status = 0;
        t->type_known = false;
        t->content_type.clear();
        t->content_range.reset();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos)
            t->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name = ascii_lower(std::string(line.substr(0, colon)));
    std::string_view value = trim_ascii(line.substr(colon + 1));
    if (name == "content-type" && visible_ascii(value)) {
        t->content_type = ascii_lower(std::string(value));
        t->type_known = true;
    } else if (name == "content-range") {
        t->content_range = std::string(value);
    }
    return size * n;
}

// "bytes START-END/TOTAL" or "bytes */TOTAL": start and total (0 = "*").
struct ContentRange {
    std::optional<uint64_t> start;
    uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(const std::string& v) {
    std::string_view s = v;
    if (!s.starts_with("bytes ")) return std::nullopt;
    s.remove_prefix(6);
    size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    ContentRange r;
    std::string_view range = s.substr(0, slash), total = s.substr(slash + 1);
    if (total != "*") {
        if (total.empty() || !std::all_of(total.begin(), total.end(), ::isdigit))
            return std::nullopt;
        r.total = std::strtoull(std::string(total).c_str(), nullptr, 10);
    }
    if (range != "*") {
        size_t dash = range.find('-');
        std::string_view a = range.substr(0, dash);
        if (dash == std::string_view::npos || a.empty() ||
            !std::all_of(a.begin(), a.end(), ::isdigit))
            return std::nullopt;
        r.start = std::strtoull(std::string(a).c_str(), nullptr, 10);
    }
    return r;
}

StockFetchError os_error(int e, bool route_failed) {
    return {platform::os_error_text(e), route_failed};
}

// The first body byte of a 200 or 206: checks, then opens the file.
bool decide(Transfer* t, CURL* curl) {
    t->decided = true;
    if (t->status != 200 && t->status != 206) {
        t->stop = StockFetchError{"Сток не отдал файл (" + std::to_string(t->status) + ")", true};
        return false;
    }
    if (t->type_known && t->content_type.starts_with("text/html")) {
        t->stop = StockFetchError{"Сток отдал страницу вместо файла", true};
        return false;
    }
    t->start = 0;
    if (t->status == 206) {
        auto cr = t->content_range ? parse_content_range(*t->content_range) : std::nullopt;
        // Bytes that do not continue the file would corrupt it.
        if (!cr || !cr->start || *cr->start != t->partial_size || t->partial_size == 0) {
            if (cr && cr->start && *cr->start == 0) {
                t->start = 0;
            } else {
                t->restart = t->partial_size > 0;
                t->stop = StockFetchError{"Сток не отдал файл (206)", true};
                return false;
            }
        } else {
            t->start = t->partial_size;
        }
    }
    curl_off_t length = -1;
    service::curl_api()->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->total = length >= 0 ? t->start + static_cast<uint64_t>(length) : 0;
    const bool append = t->start > 0;
    int fd = ::open(t->partial.c_str(),
                    O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) {
        t->stop = os_error(errno, true);
        return false;
    }
    t->file = ::fdopen(fd, append ? "ab" : "wb");
    if (!t->file) {
        ::close(fd);
        t->stop = os_error(errno, true);
        return false;
    }
    return true;
}

struct WriteCtx {
    Transfer* t;
    CURL* curl;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* ctx = static_cast<WriteCtx*>(user);
    Transfer* t = ctx->t;
    const size_t len = size * n;
    if (!t->decided && !decide(t, ctx->curl)) return CURL_WRITEFUNC_ERROR;
    if (t->stop) return CURL_WRITEFUNC_ERROR;
    if (std::fwrite(data, 1, len, t->file) != len || std::fflush(t->file) != 0) {
        t->stop = os_error(errno ? errno : EIO, false);
        return CURL_WRITEFUNC_ERROR;
    }
    t->written += len;
    if (t->progress && *t->progress) (*t->progress)(t->start + t->written, t->total);
    return len;
}

uint64_t file_size(const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

std::expected<uint64_t, StockFetchError> transfer_once(const std::string& url,
                                                       const std::string& partial, bool direct,
                                                       const StockProgress& progress,
                                                       uint64_t expected_size, bool* restart) {
    const service::CurlApi* api = service::curl_api();
    std::string why;
    if (!api) api = service::curl_api(&why);
    if (!api) return std::unexpected(StockFetchError{why.empty() ? "curl" : why, true});
    CURL* curl = api->easy_init();
    if (!curl) return std::unexpected(StockFetchError{"curl: the handle cannot be made", true});
    Transfer t;
    t.partial = partial;
    t.partial_size = file_size(partial);
    t.expected_size = expected_size;
    t.progress = &progress;
    WriteCtx ctx{&t, curl};
    const Root files = file_root(), service = service_root();
    // Redirects stay on https, or on the loopback's http when a root is one.
    const bool http_ok = scheme_allowed("http", files) || scheme_allowed("http", service);
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    api->easy_setopt(curl, CURLOPT_USERAGENT, direct ? "Corvanta Studio" : service::kUserAgent);
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(direct ? 5000 : 15000));
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, http_ok ? "https,http" : "https");
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, http_ok ? "https,http" : "https");
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    curl_slist* headers = nullptr;
    if (t.partial_size > 0) {
        std::string range = "Range: bytes=" + std::to_string(t.partial_size) + "-";
        headers = api->slist_append(headers, range.c_str());
        api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    CURLcode rc = api->easy_perform(curl);
    long status = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api->easy_cleanup(curl);
    api->slist_free_all(headers);
    if (t.file && std::fclose(t.file) != 0 && !t.stop) t.stop = os_error(errno, false);
    const bool got_bytes = t.written > 0;
    if (t.stop) {
        *restart = t.restart;
        return std::unexpected(*t.stop);
    }
    if (!t.head_seen || status == 0)
        return std::unexpected(StockFetchError{"Нет связи — проверьте интернет", true});
    if (!t.decided) {
        // No body arrived at all.
        if (status == 416 && t.partial_size > 0) {
            auto cr = t.content_range ? parse_content_range(*t.content_range) : std::nullopt;
            uint64_t announced = cr && cr->total ? cr->total : expected_size;
            if (announced > 0 && announced == t.partial_size) return t.partial_size;
            *restart = true;  // the file is not what the server holds
            return std::unexpected(StockFetchError{"Сток не отдал файл (416)", true});
        }
        if (status == 200 || status == 206) {
            if (rc != CURLE_OK)
                return std::unexpected(
                    StockFetchError{"Связь оборвалась — попробуйте ещё раз", true});
            if (t.type_known && t.content_type.starts_with("text/html"))
                return std::unexpected(StockFetchError{"Сток отдал страницу вместо файла", true});
            return std::unexpected(StockFetchError{"Файл скачался не целиком", true});
        }
        return std::unexpected(
            StockFetchError{"Сток не отдал файл (" + std::to_string(status) + ")", true});
    }
    const uint64_t got = t.start + t.written;
    if (rc == CURLE_PARTIAL_FILE || (rc == CURLE_OK && (got == 0 || got < t.total)))
        return std::unexpected(StockFetchError{"Файл скачался не целиком", !got_bytes});
    if (rc != CURLE_OK)
        return std::unexpected(
            StockFetchError{"Связь оборвалась — попробуйте ещё раз", !got_bytes});
    return got;
}

// ---- footage_stock_dl --------------------------------------------------------

std::mutex g_busy_mu;
std::multiset<std::string> g_busy;

struct ProgressCtx {
    std::string id;
    uint64_t size = 0;
    Clock::time_point last;
};

void emit_stock_event(const std::string& id, uint64_t got, uint64_t total, bool done,
                      const std::string& err) {
    if (!footage::footage_events_ready()) return;
    Json p = Json::object();
    p["id"] = id;
    p["got"] = got;
    p["total"] = total;
    p["done"] = done;
    p["err"] = err;
    emit_event("footage-stock-dl", p);
}

Result<std::string> stock_dl_body(const std::string& id, const std::string& url,
                                  const std::string& name, uint64_t size) {
    const fs::path dir = stock_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    const std::string base = stock_base_name(name, id);
    auto candidate = [&](unsigned n) {
        return dir / (n == 1 ? base + ".mp4" : base + " " + std::to_string(n) + ".mp4");
    };
    unsigned n = 1;
    for (;; ++n) {
        if (n > 98) return fail(std::string("Слишком много файлов с таким именем"));
        fs::path c = candidate(n);
        if (!fs::exists(fs::symlink_status(c, ec))) break;
        if (size > 0 && fs::is_regular_file(c, ec) && file_size(path_to_string(c)) == size) {
            footage::add_footage_folder(path_to_string(c));
            return path_to_string(c);
        }
    }
    const std::string partial = path_to_string(dir / ("." + id + ".part"));
    ProgressCtx pc{id, size, Clock::now() - std::chrono::seconds(1)};
    StockProgress progress = [&pc](uint64_t got, uint64_t total) {
        auto now = Clock::now();
        if (now - pc.last < std::chrono::milliseconds(200)) return;
        pc.last = now;
        emit_stock_event(pc.id, got, total ? total : pc.size, false, "");
    };
    auto fetched = fetch_stock_clip(url, partial, progress, size);
    if (!fetched) return fail(fetched.error().text);
    // Never over a file: a clip of the same title that arrived meanwhile
    // keeps its name and this one takes the next.
    for (;; ++n) {
        if (n > 98) return fail(std::string("Слишком много файлов с таким именем"));
        fs::path target = candidate(n);
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            emit_stock_event(id, *fetched, *fetched, true, "");
            footage::add_footage_folder(path_to_string(target));
            return path_to_string(target);
        }
        if (errno != EEXIST) return fail(platform::os_error_text(errno));
    }
}

}  // namespace

// ---- search -------------------------------------------------------------------

std::string stock_search_form(const std::string& q, uint32_t page, const std::string& order,
                              const std::string& token) {
    uint32_t p = std::clamp<uint32_t>(page, 1, 13);
    return service::form_encode({{"q", cut_chars(q, 100)},
                                 {"page", std::to_string(p)},
                                 {"order", order == "latest" ? "latest" : "popular"},
                                 {"token", token}});
}

Result<Json> footage_stock_search(const std::string& q, uint32_t page, const std::string& order) {
    const std::string token = service::stored_auth_token();
    auto client = service::make_client(service::kUserAgent, std::chrono::milliseconds(0),
                                       std::chrono::seconds(25));
    auto r = service::http_post(client, service::service_url("api_studio_stock.php"),
                                service::kFormType, stock_search_form(q, page, order, token));
    if (!r) return fail(std::string("Стоки не отвечают — проверьте интернет"));
    auto doc = json::parse(r->body);
    if (!doc) return fail(std::string("Стоки не отвечают — попробуйте позже"));
    return json::without_marks(*doc);
}

// ---- routes -------------------------------------------------------------------

bool is_stock_id(const std::string& id) {
    if (id.empty() || id.size() > 40) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool is_stock_url(const std::string& url) {
    auto u = parse_url(url);
    if (!u || u->host.empty()) return false;
    const Root files = file_root(), service = service_root();
    if (u->host == files.host) return scheme_allowed(u->scheme, files);
    if (is_service_host(u->host, service)) return scheme_allowed(u->scheme, service);
    return u->host == site_host() && u->scheme == "https";
}

std::optional<std::string> stock_url_route(const std::string& url) {
    auto u = parse_url(url);
    if (!u || u->host.empty()) return std::nullopt;
    const Root files = file_root();
    if (u->host == files.host) return url;
    if (!is_service_host(u->host, service_root())) return std::nullopt;
    constexpr std::string_view kRelay = "studio_stock_file.php";
    if (u->path.size() < kRelay.size() || !u->path.ends_with(kRelay)) return std::nullopt;
    std::optional<std::string> p;
    for (std::string_view q = u->query; !q.empty();) {
        size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        size_t eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) != "p") continue;
        p = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        break;
    }
    if (!p) return std::nullopt;
    std::string rel = *p;
    rel.erase(0, rel.find_first_not_of('/'));
    auto resolved = resolve_url(files.text, rel);
    if (!resolved) return std::nullopt;
    auto r = parse_url(*resolved);
    if (!r || r->host != files.host || r->scheme != files.scheme ||
        !scheme_allowed(r->scheme, files))
        return std::nullopt;
    return resolved;
}

std::optional<bool> stock_direct() {
    std::lock_guard lock(g_direct_mu);
    return g_direct;
}

void set_stock_direct(bool works) {
    std::optional<bool> old;
    {
        std::lock_guard lock(g_direct_mu);
        old = std::exchange(g_direct, works);
    }
    if (old == works) return;
    app_log(std::string("footage: Pixabay напрямую — ") + (works ? "открывается" : "нет"));
    footage::publish_footage_state();
}

void reset_stock_direct_for_tests() {
    std::lock_guard lock(g_direct_mu);
    g_direct.reset();
}

footage::FootageState footage_set_stock_route(const std::string& route) {
    footage::ensure_footage_state();
    std::string norm = footage::normalized_stock_route(route);
    auto st = footage::with_footage([&](footage::FootageStore& s) {
        s.conf.stock_route = norm;
        footage::save_footage_conf(s);
        return footage::build_footage_state(s);
    });
    footage::emit_footage_state(st);
    return st;
}

// ---- downloads --------------------------------------------------------------

std::expected<uint64_t, StockFetchError> download_stock_file(const std::string& url,
                                                             const std::string& partial,
                                                             bool direct,
                                                             const StockProgress& progress,
                                                             uint64_t expected_size) {
    bool restart = false;
    auto r = transfer_once(url, partial, direct, progress, expected_size, &restart);
    if (r || !restart) return r;
    // What the partial file holds does not continue the server's file.
    if (::truncate(partial.c_str(), 0) != 0) return r;
    restart = false;
    return transfer_once(url, partial, direct, progress, expected_size, &restart);
}

std::expected<uint64_t, StockFetchError> fetch_stock_clip(const std::string& url,
                                                          const std::string& partial,
                                                          const StockProgress& progress,
                                                          uint64_t expected_size) {
    footage::ensure_footage_state();
    std::string route = footage::with_footage([](footage::FootageStore& s) {
        return footage::normalized_stock_route(s.conf.stock_route);
    });
    auto u = parse_url(url);
    const bool own = u && u->host == file_root().host;
    auto mapped = stock_url_route(url);
    if (!mapped || route == "corvanta")
        return download_stock_file(url, partial, false, progress, expected_size);
    if (own) return download_stock_file(url, partial, true, progress, expected_size);
    if (route == "direct")
        return download_stock_file(*mapped, partial, true, progress, expected_size);
    if (stock_direct() == false)
        return download_stock_file(url, partial, false, progress, expected_size);
    auto first = download_stock_file(*mapped, partial, true, progress, expected_size);
    if (first) {
        set_stock_direct(true);
        return first;
    }
    app_log("footage: напрямую не вышло (" + first.error().text + ") — через Corvanta");
    if (first.error().route_failed) set_stock_direct(false);
    return download_stock_file(url, partial, false, progress, expected_size);
}

std::string stock_base_name(const std::string& name, const std::string& id) {
    std::string s(trim_space(name));
    if (s.ends_with(".mp4") || s.ends_with(".MP4"))
        s = std::string(trim_space(s.substr(0, s.size() - 4)));
    return is_valid_file_name(s) ? s : id;
}

Result<std::string> footage_stock_dl(const std::string& id, const std::string& url,
                                     const std::string& name, uint64_t size) {
    if (!is_stock_id(id) || !is_stock_url(url)) return fail(std::string("bad_url"));
    {
        std::lock_guard lock(g_busy_mu);
        if (g_busy.contains(id)) return fail(std::string("busy"));
        g_busy.insert(id);
    }
    footage::ensure_footage_state();
    auto r = stock_dl_body(id, url, name, size);
    {
        std::lock_guard lock(g_busy_mu);
        g_busy.erase(id);
    }
    if (!r) {
        app_log("footage: скачивание стока " + id + " — " + r.error());
        emit_stock_event(id, 0, size, true, r.error());
    }
    return r;
}

}  // namespace cv::inbox
