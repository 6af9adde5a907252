#pragma once
// The tray icon and its menu of three items, labelled from the one table in
// core (tray_labels in core/settings.h). With a display it is a
// StatusNotifierItem of the program's own on the session bus (a left click
// on the icon is reported, unlike an AppIndicator's); headless there is no
// icon, but the labels are kept so retitling works the same. Main thread only.
#include <string>
#include <string_view>
#include <vector>

namespace cv::webview {

enum class TrayLanguage { ru, en };

// What a click does: kind "click" (the icon's left click), "middle" (its
// middle click) or "menu" with the item id.
using TrayHandler = void (*)(std::string_view kind, std::string_view item_id);

// Builds the icon with the tooltip, the picture (PNG bytes; empty: a theme
// icon) and the Russian labels.
void create_tray(std::string_view tooltip, TrayHandler handler, std::string_view icon_png = {});
void retitle_tray(TrayLanguage language);
// One item's label by its id; unknown ids change nothing.
void set_tray_item_label(std::string_view id, std::string_view label);
// The icon goes away and clicks are no longer reported.
void remove_tray();
// The labels shown now, in table order.
std::vector<std::string> tray_labels();

}  // namespace cv::webview
