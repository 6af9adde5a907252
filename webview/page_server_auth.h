#pragma once
// The checks every request to the page server passes, over HTTP and over the
// pages' socket alike: the Host names the server itself, an Origin (when sent)
// is the pages' own, and the per-run secret comes as the X-CV-Secret header or
// as the cookie the pages got when they were loaded.
#include <cstdint>
#include <string>
#include <string_view>

namespace cv::webview {

// Compares in time independent of where the texts differ; empty never matches.
bool same_secret(std::string_view a, std::string_view b);

// The value of cookie `name` in one Cookie header ("" when absent).
std::string cookie_in_header(std::string_view header, std::string_view name);

// "127.0.0.1:<port>" or "localhost:<port>".
bool host_is_local(std::string_view host, uint16_t port);

// "http://127.0.0.1:<port>" or "http://localhost:<port>": the pages' origin.
bool origin_is_pages(std::string_view origin, uint16_t page_port);

// The name of the cookie that carries the secret for the server on `port`.
std::string secret_cookie_name(uint16_t page_port);

}  // namespace cv::webview
