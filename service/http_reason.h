#pragma once
// Standard reason phrases of HTTP statuses, for error texts and for status
// lines we write ourselves.
#include <string>
#include <string_view>

namespace cv::service {

// The phrase, or an empty view for a code without one.
std::string_view http_reason_phrase(long code);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_with_reason(long code);

}  // namespace cv::service
