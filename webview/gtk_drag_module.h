#pragma once
// The GTK module's drag of one file out of a window (see gtk_backend.h).
// Main thread only.
#include <functional>
#include <string>

namespace cv::webview::gtk_drag {

void drag_file_out(void* window, const std::string& uri, std::function<void(bool dropped)>* done);

}  // namespace cv::webview::gtk_drag
