#include "update/manifest.h"

#include <charconv>

#include "core/app_info.h"
#include "core/text.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::update {

std::string manifest_url() {
    return service::service_base() + "/updates/studio_linux.json";
}

std::string manifest_folder() {
    std::string url = manifest_url();
    return url.substr(0, url.rfind('/') + 1);
}

Result<WinUpd> parse_update_manifest(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return fail("bad_list");
    auto m = json::decode<WinUpd>(*parsed);
    if (!m) return fail("bad_list");
    return m;
}

Result<WinUpd> fetch_update_manifest() {
    const auto client =
        service::make_client("", std::chrono::milliseconds(0), std::chrono::seconds(15));
    auto r = service::http_get(client, manifest_url(), {"Cache-Control: no-cache"});
    if (!r) return fail("net");
    if (r->status < 200 || r->status > 299) return fail("none");
    return parse_update_manifest(r->body);
}

std::vector<uint64_t> parse_version(std::string_view text) {
    std::string_view s = trim_space(text);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    std::vector<uint64_t> out;
    size_t start = 0;
    while (true) {
        size_t end = s.find_first_of(".-", start);
        std::string_view seg =
            s.substr(start, end == std::string_view::npos ? s.npos : end - start);
        if (!seg.empty() && seg.front() == '+') seg.remove_prefix(1);
        uint64_t n = 0;
        if (!seg.empty()) {
            auto [p, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), n);
            if (ec != std::errc() || p != seg.data() + seg.size()) n = 0;
        }
        out.push_back(n);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool version_newer(std::string_view a, std::string_view b) {
    const auto x = parse_version(a), y = parse_version(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p > q;
    }
    return false;
}

bool update_url_allowed(std::string_view url) {
    return url.starts_with(manifest_folder());
}

Result<std::optional<UpdateInfo>> upd_check() {
    auto m = fetch_update_manifest();
    if (!m) return fail(std::move(m.error()));
    if (!version_newer(m->version, kAppVersion)) return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(UpdateInfo{m->version, m->notes});
}

}  // namespace cv::update
