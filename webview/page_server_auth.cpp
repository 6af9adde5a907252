#include "webview/page_server_auth.h"

namespace cv::webview {

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookie_in_header(std::string_view header, std::string_view name) {
    std::string_view rest = header;
    while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string_view part = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
    }
    return {};
}

bool host_is_local(std::string_view host, uint16_t port) {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool origin_is_pages(std::string_view origin, uint16_t page_port) {
    const std::string p = ":" + std::to_string(page_port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

std::string secret_cookie_name(uint16_t page_port) {
    return "cv_s_" + std::to_string(page_port);
}

}  // namespace cv::webview
