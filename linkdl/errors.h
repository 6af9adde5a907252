#pragma once
// The downloader's failure value, the keyword classifier of tool output,
// its Russian messages for the user and the JSON text with which its
// commands answer a failure.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json.h"

namespace cv::linkdl {

struct LinkError {
    std::string kind;  // short code: "network", "no_tools", "canceled", ...
    std::string text;  // the tool's or engine's own words, may be empty
};

// A value or the downloader's failure.
template <class T>
using LinkResult = std::expected<T, LinkError>;
inline std::unexpected<LinkError> link_fail(std::string kind, std::string text = {}) {
    return std::unexpected(LinkError{std::move(kind), std::move(text)});
}

// The kind of a failure from a tool's lines (the error lines when some carry
// "ERROR" or begin with "ERR ", else all): "age", "bot", "private", "login",
// "drm", "geo", "unsupported", "live", "disk" (a full disk or quota only),
// "folder" (a write the folder refused), "incomplete" (a fragment missing),
// "unavailable", "network", or "unknown".

std::string classify_link_error(const std::vector<std::string>& lines);

// The detail of a classified failure: the latest line that carries "ERROR"
// or begins with "ERR ", else the last line; empty without lines.
std::string failure_line(const std::vector<std::string>& lines);

// The message of a kind; "slow" depends on the site, "folder" names the
// failure's detail (the path and the system's reason); unknown kinds get
// the message of "unknown".
std::string link_error_message(std::string_view kind, std::string_view site = {},
                               std::string_view detail = {});

// A write into a folder failed: "disk" for a full disk or quota (ENOSPC,
// EDQUOT), else "folder" with "<path>: <the system's reason>". The text
// form reads a tool's line (yt-dlp's "[Errno 13] Permission denied: …").
LinkError folder_write_error(const std::filesystem::path& path, const std::error_code& ec);
LinkError folder_write_error(const std::filesystem::path& path, std::string_view reason);

// The short ASCII reason kept from a tool's error text (at most 80 characters).
std::string link_error_why(std::string_view text);

struct LinkErrorReply {
    std::string err;
    std::string err_text;
    std::string why;
};
inline auto json_record(LinkErrorReply*) {
    using namespace cv::json;
    return record<LinkErrorReply>("LinkErrorReply", field("err", &LinkErrorReply::err),
                                  field("err_text", &LinkErrorReply::err_text),
                                  field("why", &LinkErrorReply::why));
}

// Compact JSON text {err, err_text, why}; why only for "unknown". `site`
// names the link's site where its message depends on it.
std::string link_error_reply(const LinkError& error, std::string_view site = {});

}  // namespace cv::linkdl
