#pragma once
// The downloader's failure value, its Russian messages for the user and the
// JSON text with which its commands answer a failure. The keyword classifier
// of tool output comes with the probe.
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::linkdl {

struct LinkError {
    std::string kind;  // short code: "network", "no_tools", "canceled", ...
    std::string text;  // the tool's or engine's own words, may be empty
};

// The message of a kind; "slow" depends on the site; unknown kinds get the
// message of "unknown".
std::string link_error_message(std::string_view kind, std::string_view site = {});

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

// Compact JSON text {err, err_text, why}; why only for "unknown".
std::string link_error_reply(const LinkError& error);

}  // namespace cv::linkdl
