#include "aisearch/search.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "aisearch/busy.h"
#include "aisearch/service.h"
#include "core/app_info.h"
#include "core/config.h"
#include "core/path_text.h"
#include "core/text.h"
#include "net/transfer.h"
#include "platform/presence.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::aisearch {

namespace {

constexpr size_t kMaxExpandedChars = 120;
constexpr auto kQxHeadLimit = std::chrono::seconds(3);
constexpr auto kQxBodyLimit = std::chrono::seconds(3);

// Lines at LF; only the one CR right before an LF belongs to the line end.
std::vector<std::string_view> reply_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(body.substr(pos));
            break;
        }
        std::string_view line = body.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

struct QxCache {
    std::mutex mutex;
    std::map<std::string, SfxQueryExpansion> entries;
};
QxCache& qx_cache() {
    static QxCache c;
    return c;
}

std::optional<SfxQueryExpansion> cached_qx(const std::string& key) {
    std::lock_guard lock(qx_cache().mutex);
    auto it = qx_cache().entries.find(key);
    if (it == qx_cache().entries.end()) return std::nullopt;
    return it->second;
}

// One POST whose reply head must come within kQxHeadLimit of the start and
// whose body must then end within kQxBodyLimit; the body, or none.
std::optional<std::string> post_with_head_limit(const std::string& url, const std::string& body) {
    net::Request r;
    r.url = url;
    r.body = body;
    r.content_type = "application/json";
    r.user_agent = service::kUserAgent;
    r.head_timeout = kQxHeadLimit;
    r.body_timeout = kQxBodyLimit;
    // The progress check runs about once a second; this holds the outer bound.
    r.total_timeout = std::chrono::milliseconds(kQxHeadLimit + kQxBodyLimit);
    auto got = net::fetch(r, net::MemoryRule{service::kMaxReplyBytes});
    if (!got) return std::nullopt;
    return std::move(got->body);
}

Json with_limit(const char* cmd, const char* key, const std::string& value, uint32_t limit) {
    Json r = Json::object();
    r["cmd"] = cmd;
    r[key] = value;
    r["limit"] = limit;
    return r;
}

}  // namespace

std::string normalize_sfx_query(std::string_view text) {
    std::string lower = to_lower(trim_space(text));
    std::string out;
    out.reserve(lower.size());
    // ё is D1 91 in UTF-8, е is D0 B5.
    for (size_t i = 0; i < lower.size(); ++i) {
        if (static_cast<unsigned char>(lower[i]) == 0xD1 && i + 1 < lower.size() &&
            static_cast<unsigned char>(lower[i + 1]) == 0x91) {
            out += "\xD0\xB5";
            ++i;
        } else {
            out += lower[i];
        }
    }
    return out;
}

std::vector<std::string> split_qx_terms(std::string_view value) {
    std::vector<std::string> out;
    for (const auto& part : split(value, '|')) {
        std::string_view t = trim_space(part);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

std::optional<SfxQueryExpansion> parse_qx_reply(std::string_view body) {
    auto lines = reply_lines(body);
    if (lines.empty() || lines.front() != "OK") return std::nullopt;
    SfxQueryExpansion qx;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t tab = line.find('\t');
        std::string_view key = line.substr(0, tab);
        std::string_view value = tab == std::string_view::npos ? "" : line.substr(tab + 1);
        if (key == "EN")
            qx.en = split_qx_terms(value);
        else if (key == "NEG")
            qx.neg = split_qx_terms(value);
        else if (key == "LEN")
            qx.len = std::string(value);
        else if (key == "KIND")
            qx.kind = std::string(value);
    }
    return qx;
}

std::optional<std::string> device_id(std::string_view hardware_id) {
    std::string out;
    for (char c : hardware_id) {
        if (out.size() == 32) break;
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (out.size() != 32) return std::nullopt;
    return out;
}

std::optional<SfxQueryExpansion> expand_sfx_query(const std::string& normalized) {
    auto d = device_id(service::hardware_id());
    if (!d) return std::nullopt;
    Json body = Json::object();
    body["q"] = normalized;
    body["d"] = *d;
    body["v"] = kAppVersion;
    auto reply =
        post_with_head_limit(service::service_url("api_studio_sfxq.php"), json::dump(body));
    if (!reply) return std::nullopt;
    auto qx = parse_qx_reply(*reply);
    if (!qx || qx->en.empty()) return std::nullopt;
    std::lock_guard lock(qx_cache().mutex);
    qx_cache().entries[normalized] = *qx;
    return qx;
}

void clear_qx_cache_for_tests() {
    std::lock_guard lock(qx_cache().mutex);
    qx_cache().entries.clear();
}

Result<Json> sfx_ai_search(const std::string& text, std::optional<uint32_t> limit, bool fast) {
    const std::string key = normalize_sfx_query(text);
    std::optional<SfxQueryExpansion> qx;
    if (!key.empty() && utf8_length(key) <= kMaxExpandedChars) {
        qx = cached_qx(key);
        if (!qx && !fast) qx = expand_sfx_query(key);
    }
    Json request = with_limit("search", "text", text, limit.value_or(300));
    request["qx"] = qx ? json::to_json(*qx) : Json(nullptr);
    auto reply = helper_request(std::move(request), 60);
    if (!reply) return reply;
    (*reply)["qx"] = qx.has_value();
    (*reply)["qxd"] = qx ? json::to_json(*qx) : Json(nullptr);
    return reply;
}

Result<Json> sfx_ai_similar(const std::string& path, std::optional<uint32_t> limit) {
    return helper_request(with_limit("similar", "path", path, limit.value_or(100)), 60);
}

Result<Json> music_ai_search(const std::string& text, std::optional<uint32_t> limit) {
    return helper_request(with_limit("music_search", "text", text, limit.value_or(60)), 60);
}

Result<Json> music_ai_similar(const std::string& path, std::optional<uint32_t> limit) {
    return helper_request(with_limit("music_similar", "path", path, limit.value_or(60)), 60);
}

Result<Json> sfx_ai_index(std::optional<std::vector<std::string>> roots, bool music,
                          std::optional<std::vector<std::string>> only) {
    if (!roots) roots = load_config().sfx_paths;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ai_busy_ignored().store(false);
    try {
        std::thread(resolve_busy_guard, stop).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("busy guard: ") + e.what());
    }
    Json request = Json::object();
    request["cmd"] = music ? "music_index" : "index";
    request["roots"] = *roots;
    request["only"] = only ? Json(*only) : Json(nullptr);
    // A drive inside a root that is unplugged leaves an empty folder: what
    // was analysed there stays until it is back (platform/presence.h).
    Json away = Json::array();
    for (const auto& root : *roots) {
        const std::string bytes = path_from_text(root);
        for (const auto& p : platform::unplugged_points(bytes)) away.push_back(path_to_text(p));
    }
    if (!away.empty()) request["away"] = std::move(away);
    auto reply = helper_request(std::move(request), 14400);
    stop->store(true);
    return reply;
}

Result<Json> sfx_ai_load(const std::vector<std::string>& roots, bool music) {
    Json request = Json::object();
    request["cmd"] = music ? "music_load" : "load";
    request["roots"] = roots;
    return helper_request(std::move(request), 300);
}

Result<Json> sfx_ai_names(const std::vector<std::string>& paths) {
    Json request = Json::object();
    request["cmd"] = "names";
    request["paths"] = paths;
    return helper_request(std::move(request), 120);
}

Result<Json> parse_smart_reply(std::string_view body) {
    auto lines = reply_lines(body);
    std::string_view first = lines.empty() ? std::string_view() : lines.front();
    if (first.starts_with("ERR|")) return fail(std::string(first.substr(4)));
    if (first != "OK") return fail(std::string(first));
    Json rows = Json::array();
    for (size_t i = 1; i < lines.size(); ++i) {
        auto fields = split(lines[i], '\t');
        if (fields.empty() || fields[0].empty()) continue;
        Json score = 0.0;
        if (fields.size() > 1) {
            std::string_view s = fields[1];
            if (s.starts_with('+') && !s.starts_with("+-")) s.remove_prefix(1);
            double v = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec == std::errc() && end == s.data() + s.size() && !s.empty())
                score = std::isfinite(v) ? Json(v) : Json(nullptr);
        }
        Json row = Json::array();
        row.push_back(fields[0]);
        row.push_back(std::move(score));
        row.push_back(fields.size() > 2 ? fields[2] : std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<Json> music_smart_search(const std::string& mode, const std::string& q, bool deep,
                                const std::string& file) {
    auto d = device_id(service::hardware_id());
    if (!d) return fail("device");
    Json body = Json::object();
    body["mode"] = mode;
    body["d"] = *d;
    body["v"] = kAppVersion;
    body["q"] = q;
    body["deep"] = deep ? 1 : 0;
    body["file"] = file;
    auto client = service::make_client(service::kUserAgent, std::chrono::milliseconds(0),
                                       std::chrono::seconds(60));
    auto reply = service::http_post(client, service::service_url("api_lumbrook_search.php"),
                                    service::kJsonType, json::dump(body));
    if (!reply) return fail(reply.error());
    return parse_smart_reply(reply->body);
}

}  // namespace cv::aisearch
