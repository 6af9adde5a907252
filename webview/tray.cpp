#include "webview/tray.h"

#include "core/settings.h"
#include "webview/app_loop.h"
#include "webview/gtk_backend.h"

namespace cv::webview {

namespace {

struct Tray {
    TrayHandler handler = nullptr;
    std::vector<std::string> labels;  // shown now, in table order
    bool shown = false;
};
Tray& tray() {
    static auto* t = new Tray;
    return *t;
}

void on_event(const std::string& kind, const std::string& id) {
    if (auto h = tray().handler) h(kind, id);
}

std::vector<TrayLabel> items_in(TrayLanguage language) {
    return cv::tray_labels(language == TrayLanguage::en ? "en" : "ru");
}

std::vector<std::string> labels_in(TrayLanguage language) {
    std::vector<std::string> out;
    for (const auto& item : items_in(language)) out.emplace_back(item.label);
    return out;
}

}  // namespace

void create_tray(std::string_view tooltip, TrayHandler handler, std::string_view icon_png) {
    auto& t = tray();
    t.handler = handler;
    t.labels = labels_in(TrayLanguage::ru);
    if (event_loop_mode() != DisplayMode::gtk || t.shown) return;
    std::vector<std::string> ids;
    for (const auto& item : items_in(TrayLanguage::ru)) ids.emplace_back(item.id);
    gtk_backend()->create_tray(std::string(tooltip), std::string(icon_png), ids,
                               labels_in(TrayLanguage::ru), on_event);
    t.shown = true;
}

void retitle_tray(TrayLanguage language) {
    auto& t = tray();
    t.labels = labels_in(language);
    if (t.shown) gtk_backend()->set_tray_labels(t.labels);
}

void set_tray_item_label(std::string_view id, std::string_view label) {
    auto& t = tray();
    const auto items = items_in(TrayLanguage::ru);
    if (t.labels.size() != items.size()) t.labels = labels_in(TrayLanguage::ru);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == id) t.labels[i] = std::string(label);
    if (t.shown) gtk_backend()->set_tray_labels(t.labels);
}

void remove_tray() {
    auto& t = tray();
    t.handler = nullptr;
    if (t.shown) gtk_backend()->remove_tray();
    t.shown = false;
}

std::vector<std::string> tray_labels() {
    auto& t = tray();
    return t.labels.empty() ? labels_in(TrayLanguage::ru) : t.labels;
}

}  // namespace cv::webview
