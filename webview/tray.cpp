#include "webview/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/app_info.h"
#include "webview/app_loop.h"

namespace cv::webview {

namespace {

struct Tray {
    TrayHandler handler = nullptr;
    TrayLanguage language = TrayLanguage::ru;
    AppIndicator* indicator = nullptr;
    std::vector<GtkWidget*> items;
};
Tray& tray() {
    static auto* t = new Tray;
    return *t;
}

void on_item(GtkMenuItem*, gpointer data) {
    auto* id = static_cast<const std::string*>(data);
    if (auto h = tray().handler) h("menu", *id);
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
    if (event_loop_mode() != DisplayMode::gtk || t.indicator) return;
    t.indicator = app_indicator_new(kAppIdentifier, "applications-multimedia",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(t.indicator, std::string(tooltip).c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray_items()) {
        GtkWidget* w = gtk_menu_item_new_with_label(item.ru.c_str());
        g_signal_connect(w, "activate", G_CALLBACK(on_item), const_cast<std::string*>(&item.id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        t.items.push_back(w);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(t.indicator, GTK_MENU(menu));
    // An indicator has no click of its own: the first item stands in for it.
    app_indicator_set_secondary_activate_target(t.indicator, t.items.front());
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void retitle_tray(TrayLanguage language) {
    auto& t = tray();
    t.language = language;
    const auto& items = tray_items();
    for (size_t i = 0; i < t.items.size() && i < items.size(); ++i)
        gtk_menu_item_set_label(GTK_MENU_ITEM(t.items[i]),
                                (language == TrayLanguage::en ? items[i].en : items[i].ru).c_str());
}

void remove_tray() {
    auto& t = tray();
    if (t.indicator) app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
}

std::vector<std::string> tray_labels() {
    std::vector<std::string> out;
    for (const auto& item : tray_items())
        out.push_back(tray().language == TrayLanguage::en ? item.en : item.ru);
    return out;
}

}  // namespace cv::webview
