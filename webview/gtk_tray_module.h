#pragma once
// The tray of the GTK module: a StatusNotifierItem of the program's own on
// the session bus (GIO), its menu served with libdbusmenu. A host's left
// click arrives as Activate, which an AppIndicator never reports. Main
// thread only.
#include <string>
#include <vector>

namespace cv::webview::gtk_tray {

// `on_event` gets ("click", ""), ("middle", "") or ("menu", item id).
void create_tray(const std::string& tooltip, const std::string& icon_png,
                 const std::vector<std::string>& ids, const std::vector<std::string>& labels,
                 void (*on_event)(const std::string& kind, const std::string& id));
void set_tray_labels(const std::vector<std::string>& labels);
void remove_tray();

}  // namespace cv::webview::gtk_tray
