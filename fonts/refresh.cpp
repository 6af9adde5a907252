#include "fonts/refresh.h"

#include <charconv>
#include <chrono>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "fonts/fetch.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::fonts {

namespace {

int64_t now_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

uint64_t parse_checked_marker(std::string_view text) {
    std::string_view t = trim_space(text);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || t.front() < '0' || t.front() > '9') return 0;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return 0;
    return v;
}

bool fonts_catalog_refresh() {
    auto dir = fonts_dir();
    if (!dir) return false;
    const fs::path marker = *dir / "catalog.checked";
    uint64_t stored = 0;
    if (auto text = read_file(marker)) stored = parse_checked_marker(*text);
    const int64_t now = now_unix_seconds();
    if (now < 0) return false;
    const uint64_t elapsed =
        stored > static_cast<uint64_t>(now) ? 0 : static_cast<uint64_t>(now) - stored;
    if (elapsed < kRefreshEverySecs) return false;

    // One refresh at a time: catalog.json has one temporary name.
    static std::mutex refresh_lock;
    std::lock_guard lock(refresh_lock);
    std::error_code ec;
    fs::create_directories(*dir, ec);
    (void)write_file_atomic(marker, std::to_string(std::max<int64_t>(now_unix_seconds(), 0)));

    service::HttpClient client = fonts_http_client();
    client.total_timeout = std::chrono::seconds(15);
    auto r = service::http_get_limited(
        client, service::service_base() + "/studio/fonts/catalog.json", service::kMaxReplyBytes);
    if (!r || r->too_large || r->status < 200 || r->status > 299) return false;
    auto parsed = json::parse(r->body);
    if (!parsed) return false;
    Json site = json::without_marks(std::move(*parsed));
    if (!site.is_object()) return false;
    auto families = site.find("families");
    if (families == site.end() || !families->is_array() || families->empty()) return false;
    if (!newer_catalog(site, *fonts_catalog_in_force())) return false;

    // Answered true only when the new catalogue really is on disk.
    if (!write_json_pretty(*dir / "catalog.json", site)) return false;
    drop_catalog_cache();
    auto v = site.find("v");
    app_log("fonts: каталог с сайта, v" + (v == site.end() ? std::string("null") : json::dump(*v)));
    return true;
}

}  // namespace cv::fonts
