#include "webview/tray.h"

#include "core/app_info.h"
#include "webview/app_loop.h"
#include "webview/gtk_backend.h"

namespace cv::webview {

namespace {

struct Tray {
    TrayHandler handler = nullptr;
    TrayLanguage language = TrayLanguage::ru;
    bool shown = false;
};
Tray& tray() {
    static auto* t = new Tray;
    return *t;
}

void on_item(const std::string& id) {
    if (auto h = tray().handler) h("menu", id);
}

std::vector<std::string> labels_in(TrayLanguage language) {
    std::vector<std::string> out;
    for (const auto& item : tray_items()) out.push_back(language == TrayLanguage::en ? item.en : item.ru);
    return out;
}

}  // namespace

const std::vector<TrayItem>& tray_items() {
    static const std::vector<TrayItem> items = {
        {"open", "Открыть Corvanta Studio", "Open Corvanta Studio"},
        {"settings", "Настройки", "Settings"},
        {"quit", "Выйти", "Quit"},
    };
    return items;
}

void create_tray(std::string_view tooltip, TrayHandler handler) {
    auto& t = tray();
    t.handler = handler;
    t.language = TrayLanguage::ru;
    if (event_loop_mode() != DisplayMode::gtk || t.shown) return;
    std::vector<std::string> ids;
    for (const auto& item : tray_items()) ids.push_back(item.id);
    gtk_backend()->create_tray(std::string(tooltip), ids, labels_in(TrayLanguage::ru), on_item);
    t.shown = true;
}

void retitle_tray(TrayLanguage language) {
    auto& t = tray();
    t.language = language;
    if (t.shown) gtk_backend()->set_tray_labels(labels_in(language));
}

void remove_tray() {
    auto& t = tray();
    if (t.shown) gtk_backend()->remove_tray();
}

std::vector<std::string> tray_labels() { return labels_in(tray().language); }

}  // namespace cv::webview
