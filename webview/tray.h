#pragma once
// The tray icon and its menu of three items, labelled from the one table in
// core (tray_labels in core/settings.h). With a display it is an
// AppIndicator (StatusNotifier) icon; headless there is no icon, but the
// labels are kept so retitling works the same. Main thread only.
#include <string>
#include <string_view>
#include <vector>

namespace cv::webview {

enum class TrayLanguage { ru, en };

// What a click does: kind "click" (the icon) or "menu" with the item id.
using TrayHandler = void (*)(std::string_view kind, std::string_view item_id);

// Builds the icon with the tooltip and the Russian labels.
void create_tray(std::string_view tooltip, TrayHandler handler);
void retitle_tray(TrayLanguage language);
// One item's label by its id; unknown ids change nothing.
void set_tray_item_label(std::string_view id, std::string_view label);
void remove_tray();
// The labels shown now, in table order.
std::vector<std::string> tray_labels();

}  // namespace cv::webview
