#include "linkdl/url.h"

#include <openssl/sha.h>

#include <cctype>
#include <memory>
#include <optional>

#include "core/text.h"
#include "service/curl.h"

namespace cv::linkdl {

namespace {

struct Parsed {
    std::string scheme, host, path;
};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<Parsed> parse_url(std::string_view text) {
    const service::CurlApi* api = service::curl_api();
    if (!api) return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> h(api->url(), api->url_cleanup);
    if (!h) return std::nullopt;
    const std::string owned(text);
    if (api->url_set(h.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* out = nullptr;
        if (api->url_get(h.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        api->free(out);
        return s;
    };
    Parsed p;
    p.scheme = lower_ascii(part(CURLUPART_SCHEME, 0).value_or(""));
    p.host = part(CURLUPART_HOST, 0).value_or("");
    // International names in their ASCII form; a name that can't be
    // converted keeps its own spelling.
    bool ascii = true;
    for (unsigned char c : p.host) ascii = ascii && c < 0x80;
    if (!ascii)
        if (std::string converted = api->idn_to_ascii(p.host); !converted.empty())
            p.host = std::move(converted);
    p.host = lower_ascii(p.host);
    p.path = part(CURLUPART_PATH, 0).value_or("");
    return p;
}

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

bool is_control(char32_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

}  // namespace

std::string resolve_link_url(std::string_view base, std::string_view reference) {
    const service::CurlApi* api = service::curl_api();
    if (!api) return {};
    UrlHandle h(api->url(), api->url_cleanup);
    if (!h) return {};
    const std::string b(base), r(trim_space(reference));
    // A second URL set on a handle that holds one is read relative to it.
    if (r.empty() || api->url_set(h.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK ||
        api->url_set(h.get(), CURLUPART_URL, r.c_str(), 0) != CURLUE_OK)
        return {};
    char* out = nullptr;
    if (api->url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return {};
    std::string whole(out);
    api->free(out);
    if (!whole.starts_with("http://") && !whole.starts_with("https://")) return {};
    return whole;
}

std::string check_link_url(std::string_view pasted) {
    std::string_view text = trim_space(pasted);
    if (text.empty() || text.size() > 4096 || !is_valid_utf8(text)) return {};
    for (char32_t c : utf8_decode(text))
        if (is_unicode_space(c) || is_control(c)) return {};
    std::string link;
    if (text.starts_with("http://") || text.starts_with("https://")) {
        link = std::string(text);
    } else {
        if (text.find('.') == std::string_view::npos || text.front() == '-') return {};
        link = "https://" + std::string(text);
    }
    auto p = parse_url(link);
    if (!p || (p->scheme != "http" && p->scheme != "https")) return {};
    if (p->host.empty() || (p->host.find('.') == std::string::npos && p->host != "localhost"))
        return {};
    return link;
}

std::string link_key(std::string_view link) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(link.data()), link.size(), md);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

bool is_probe_key(std::string_view key) {
    if (key.size() != 16) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string link_host(std::string_view link) {
    auto p = parse_url(link);
    if (!p) return {};
    std::string_view host = p->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

std::string link_request_host(std::string_view link) {
    auto p = parse_url(link);
    return p ? p->host : std::string();
}

std::string link_site_key(std::string_view link) {
    const std::string host = link_host(link);
    const size_t last = host.rfind('.');
    if (last == std::string::npos) return host;
    const size_t before = host.rfind('.', last == 0 ? 0 : last - 1);
    if (last == 0 || before == std::string::npos) return host;
    return host.substr(before + 1);
}

std::string url_path_extension(std::string_view url) {
    auto p = parse_url(url);
    if (!p) return {};
    const size_t dot = p->path.rfind('.');
    return lower_ascii(dot == std::string::npos ? p->path : p->path.substr(dot + 1));
}

}  // namespace cv::linkdl
