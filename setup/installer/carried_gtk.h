#pragma once
// The bytes of libcv_webview_gtk.so as built with this installer.
#include <string_view>

namespace cv::setup {

std::string_view carried_gtk_module();

}  // namespace cv::setup
