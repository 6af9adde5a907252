#pragma once
// The standard reason phrase of an HTTP status, "<unknown status code>"
// for one without a phrase we know.
#include <string>

namespace cv::effects {

std::string http_reason_phrase(long code);

}  // namespace cv::effects
