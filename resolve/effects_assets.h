#pragma once
// Files the program carries for Resolve and the notifications, built into
// the binary from resolve/scripts, resolve/plugin and resolve/assets.
#include <string_view>
#include <utility>
#include <vector>

namespace cv::resolve {

std::string_view render_watch_lua();
std::string_view notify_icon_png();

std::string_view plugin_manifest_xml();
std::string_view plugin_package_json();
std::string_view plugin_main_js();
std::string_view plugin_preload_js();
std::string_view plugin_index_html();
std::string_view plugin_logo_png();

}  // namespace cv::resolve
