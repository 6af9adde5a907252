#pragma once
// Files the program carries for Resolve and the notifications, built into
// the binary from resolve/scripts and resolve/assets.
#include <string_view>
#include <utility>
#include <vector>

namespace cv::resolve {

std::string_view render_watch_lua();
std::string_view notify_icon_png();

}  // namespace cv::resolve
