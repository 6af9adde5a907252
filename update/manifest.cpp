#include "update/manifest.h"

#include <charconv>

#include "core/app_info.h"
#include "core/text.h"
#include "service/http.h"
#include "service/identity.h"
#include "update/download.h"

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

namespace {

// %2e, %2f, %5c and %25 decoded, in any case; each decoded character may
// start a new escape, so this runs until nothing changes.
std::string decode_path_escapes(std::string path) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (bool changed = true; changed;) {
        changed = false;
        std::string out;
        out.reserve(path.size());
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '%' && i + 2 < path.size()) {
                const int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
                const int c = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
                if (c == '.' || c == '/' || c == '\\' || c == '%') {
                    out += static_cast<char>(c);
                    i += 2;
                    changed = true;
                    continue;
                }
            }
            out += path[i];
        }
        path = std::move(out);
    }
    return path;
}

std::string resolved_path(std::string p) {
    // A backslash is a separator to some servers, and so is a run of them.
    for (char& c : p)
        if (c == '\\') c = '/';
    std::vector<std::string_view> kept;
    std::string_view rest = p;
    bool ends_in_folder = rest.empty() || rest.back() == '/';
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == rest.npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(seg);
    }
    if (!p.empty()) {
        // A last "." or ".." names a folder as well.
        std::string_view last = std::string_view(p).substr(p.rfind('/') + 1);
        if (last == "." || last == "..") ends_in_folder = true;
    }
    std::string out = "/";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    if (ends_in_folder && !kept.empty()) out += '/';
    return out;
}

// Whether `path`, resolved, names something inside `folder` (resolved).
bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path.back() != '/';
}

}  // namespace

std::string normalized_url_path(std::string_view path) {
    return resolved_path(decode_path_escapes(std::string(path)));
}

bool update_url_allowed(std::string_view url) {
    // Scheme and authority byte for byte as the folder's; the path compared
    // once dot segments, encoded dots and slashes and repeated slashes are
    // resolved as a server might resolve them.
    const std::string folder = manifest_folder();
    const size_t scheme = folder.find("://");
    if (scheme == std::string::npos) return false;
    const size_t folder_path = folder.find('/', scheme + 3);
    if (folder_path == std::string::npos) return false;
    if (!url.starts_with(std::string_view(folder).substr(0, folder_path + 1))) return false;
    std::string_view path = url.substr(folder_path);
    path = path.substr(0, path.find_first_of("?#"));
    // Inside both for a server that decodes escapes first and for one that
    // takes them as part of a name.
    const std::string_view own = std::string_view(folder).substr(folder_path);
    return inside(normalized_url_path(path), normalized_url_path(own)) &&
           inside(resolved_path(std::string(path)), resolved_path(std::string(own)));
}

Result<std::optional<UpdateInfo>> upd_check() {
    auto m = fetch_update_manifest();
    if (!m) return fail(std::move(m.error()));
    if (!version_newer(m->version, kAppVersion)) return std::optional<UpdateInfo>();
    // A release that could never install is not offered at every check: its
    // address and the version its signature names are known before any download.
    if (!update_url_allowed(m->url)) return fail("bad_url");
    if (auto signed_ok = check_signed_release(*m, updater_public_key()); !signed_ok)
        return fail(std::move(signed_ok.error()));
    return std::optional<UpdateInfo>(UpdateInfo{m->version, m->notes});
}

}  // namespace cv::update
