#pragma once
// Links as the downloader takes them: the check of a pasted text, the probe
// key, the host and site key, and the extension of an address's path. The
// URL parser is libcurl's (host names in their ASCII, punycode form).
#include <string>
#include <string_view>

namespace cv::linkdl {

// The pasted text trimmed, "https://" put in front when it has no scheme;
// empty when it is no link (blanks or control characters inside, longer
// than 4096 bytes, a leading "-", another scheme, a host without a dot that
// is not "localhost").
std::string check_link_url(std::string_view pasted);

// The first 8 bytes of the link's SHA-256 as 16 lower-case hex digits.
std::string link_key(std::string_view link);

// What the front end may hand back as a probe key: exactly 16 lower-case hex
// digits, the only form link_key makes. Anything else builds no path.
bool is_probe_key(std::string_view key);

// The host, lower-case and in its ASCII form, every leading "www." removed;
// empty when the link does not parse or has no host.
std::string link_host(std::string_view link);
// The host as a request to the link names it: lower-case, ASCII, its
// "www." kept; empty as above.
std::string link_request_host(std::string_view link);
// The host's last two labels (the host itself with fewer); empty as above.
std::string link_site_key(std::string_view link);

// `reference` (an address or a path, as a playlist names its parts) read
// against `base`; empty when either does not parse or the result is not
// http(s).
std::string resolve_link_url(std::string_view base, std::string_view reference);

// The lower-cased text after the last "." of the address's path (the whole
// path without a "."); empty when the address does not parse.
std::string url_path_extension(std::string_view url);

}  // namespace cv::linkdl
