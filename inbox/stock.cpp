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
#include "net/transfer.h"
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

uint64_t file_size(const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// One GET into `partial`, resumed from its length; the layer keeps what
// arrived of a cut body for the next try or route.
std::expected<uint64_t, StockFetchError> transfer_once(const std::string& url,
                                                       const std::string& partial, bool direct,
                                                       const StockProgress& progress,
                                                       uint64_t expected_size, bool* restart) {
    const Root files = file_root(), service = service_root();
    // Redirects stay on https, or on the loopback's http when a root is one.
    const bool http_ok = scheme_allowed("http", files) || scheme_allowed("http", service);
    net::Request r;
    r.url = url;
    r.user_agent = direct ? "Corvanta Studio" : service::kUserAgent;
    r.connect_timeout = std::chrono::milliseconds(direct ? 5000 : 15000);
    r.redirects = net::Redirects::protocols;
    r.protocols = http_ok ? "https,http" : "https";
    r.buffer_size = 65536L;
    if (progress) r.progress = progress;
    net::FileRule rule;
    rule.target = partial;
    rule.part = partial;
    rule.resume = true;
    rule.keep_part = true;
    rule.kinds = net::kVideo;
    rule.known_size = expected_size;
    rule.on_head = [](const net::Reply& head) -> std::optional<net::Error> {
        std::string type = ascii_lower(head.header("content-type"));
        if (visible_ascii(type) && type.starts_with("text/html"))
            return net::Error{net::Fault::kind, head.status, "a web page"};
        return std::nullopt;
    };
    const uint64_t before = file_size(partial);
    auto got = net::download(r, rule);
    if (got) return got->size;
    const net::Error& e = got.error();
    // The route delivered nothing when no byte of this try stayed.
    const bool nothing = file_size(partial) <= before;
    using net::Fault;
    switch (e.fault) {
        case Fault::setup:
            return std::unexpected(StockFetchError{e.detail, true});
        case Fault::net:
        case Fault::redirects:
            if (e.status == 0)
                return std::unexpected(StockFetchError{"Нет связи — проверьте интернет", true});
            return std::unexpected(
                StockFetchError{"Связь оборвалась — попробуйте ещё раз", nothing});
        case Fault::status:
            return std::unexpected(
                StockFetchError{"Сток не отдал файл (" + std::to_string(e.status) + ")", true});
        case Fault::range:
            *restart = true;
            return std::unexpected(StockFetchError{"Сток не отдал файл (206)", true});
        case Fault::kind:
            return std::unexpected(StockFetchError{"Сток отдал страницу вместо файла", true});
        case Fault::space:
        case Fault::disk:
            return std::unexpected(
                StockFetchError{platform::os_error_text(e.os_error ? e.os_error : EIO), false});
        case Fault::cut:
        case Fault::empty:
        case Fault::length:
        case Fault::too_large:
        case Fault::sum:
            return std::unexpected(StockFetchError{"Файл скачался не целиком", nothing});
        default:
            return std::unexpected(
                StockFetchError{"Связь оборвалась — попробуйте ещё раз", nothing});
    }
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
    // What the partial file held did not continue the server's file (the
    // layer dropped it): once more from the start.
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
