#include "webview/gtk_tray_module.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cv::webview::gtk_tray {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kThemeIcon = "applications-multimedia";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

struct Pixmap {
    int width = 0, height = 0;
    std::vector<unsigned char> argb;  // network byte order: A, R, G, B
};

struct Tray {
    bool created = false;
    std::string title;
    std::string bus_name;
    std::vector<Pixmap> pixmaps;
    std::vector<std::string> ids;
    std::vector<DbusmenuMenuitem*> items;
    void (*on_event)(const std::string&, const std::string&) = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint owner = 0;
    guint watcher = 0;
    guint object = 0;
    DbusmenuServer* menu = nullptr;
};
Tray& tray() {
    static auto* t = new Tray;
    return *t;
}

std::vector<Pixmap> pixmaps_of(const std::string& png) {
    std::vector<Pixmap> out;
    if (png.empty()) return out;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* source = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // Hosts pick the size nearest to their panel's.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        if (!source) break;
        GdkPixbuf* pb = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
        if (!pb) continue;
        if (!gdk_pixbuf_get_has_alpha(pb)) {
            GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
            g_object_unref(pb);
            pb = with_alpha;
        }
        Pixmap p;
        p.width = gdk_pixbuf_get_width(pb);
        p.height = gdk_pixbuf_get_height(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        p.argb.reserve(static_cast<size_t>(p.width) * p.height * 4);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const guchar* rgba = px + y * stride + x * 4;
                p.argb.insert(p.argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
            }
        out.push_back(std::move(p));
        g_object_unref(pb);
    }
    g_object_unref(loader);
    return out;
}

GVariant* pixmap_variant(const std::vector<Pixmap>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(),
                                                    p.argb.size(), sizeof(guchar));
        g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError**, gpointer) {
    const Tray& t = tray();
    std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string("corvanta-studio");
    if (n == "Title") return g_variant_new_string(t.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string(t.pixmaps.empty() ? kThemeIcon : "");
    if (n == "IconPixmap") return pixmap_variant(t.pixmaps);
    if (n == "AttentionIconName" || n == "OverlayIconName") return g_variant_new_string("");
    if (n == "AttentionIconPixmap" || n == "OverlayIconPixmap") return empty_pixmaps();
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), t.title.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    std::string m = method;
    // Answer first: the handler may show windows or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto* on = tray().on_event;
    if (!on) return;
    if (m == "Activate") on("click", "");
    if (m == "SecondaryActivate") on("middle", "");
    // ContextMenu: hosts show the exported menu themselves; Scroll: nothing.
}

const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

void register_with_watcher(GDBusConnection* c) {
    const Tray& t = tray();
    if (t.bus_name.empty()) return;
    g_dbus_connection_call(c, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", t.bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void on_watcher_appeared(GDBusConnection* c, const gchar*, const gchar*, gpointer) {
    // Also after a panel restart: the new host learns of the item again.
    register_with_watcher(c);
}

void on_bus(GDBusConnection* c, const gchar*, gpointer) {
    Tray& t = tray();
    t.connection = c;
    t.object = g_dbus_connection_register_object(c, kItemPath, t.node->interfaces[0], &kVTable,
                                                 nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection* c, const gchar*, gpointer) {
    Tray& t = tray();
    if (!t.watcher)
        t.watcher = g_bus_watch_name_on_connection(c, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, nullptr, nullptr, nullptr);
}

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    (void)item;
    auto index = static_cast<size_t>(GPOINTER_TO_SIZE(data));
    const Tray& t = tray();
    if (t.on_event && index < t.ids.size()) t.on_event("menu", t.ids[index]);
}

}  // namespace

void create_tray(const std::string& tooltip, const std::string& icon_png,
                 const std::vector<std::string>& ids, const std::vector<std::string>& labels,
                 void (*on_event)(const std::string& kind, const std::string& id)) {
    Tray& t = tray();
    if (t.created) return;
    t.created = true;
    t.title = tooltip;
    t.ids = ids;
    t.on_event = on_event;
    t.pixmaps = pixmaps_of(icon_png);
    t.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (!t.node) return;

    // The menu: items numbered 1, 2, 3 in table order.
    t.menu = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    for (size_t i = 0; i < labels.size(); ++i) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(static_cast<gint>(i + 1));
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, labels[i].c_str());
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(on_item_activated), GSIZE_TO_POINTER(i));
        dbusmenu_menuitem_child_append(root, item);
        t.items.push_back(item);
    }
    dbusmenu_server_set_root(t.menu, root);
    g_object_unref(root);

    static int serial = 0;
    t.bus_name =
        "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    t.owner = g_bus_own_name(G_BUS_TYPE_SESSION, t.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                             on_bus, on_name, nullptr, nullptr, nullptr);
}

void set_tray_labels(const std::vector<std::string>& labels) {
    Tray& t = tray();
    for (size_t i = 0; i < t.items.size() && i < labels.size(); ++i)
        dbusmenu_menuitem_property_set(t.items[i], DBUSMENU_MENUITEM_PROP_LABEL, labels[i].c_str());
}

void remove_tray() {
    Tray& t = tray();
    if (!t.created) return;
    if (t.connection && t.object) {
        g_dbus_connection_emit_signal(t.connection, nullptr, kItemPath, kItemInterface, "NewStatus",
                                      g_variant_new("(s)", "Passive"), nullptr);
        g_dbus_connection_unregister_object(t.connection, t.object);
        t.object = 0;
    }
    if (t.watcher) g_bus_unwatch_name(t.watcher);
    t.watcher = 0;
    // Hosts drop the item when its name leaves the bus.
    if (t.owner) g_bus_unown_name(t.owner);
    t.owner = 0;
    // The program may end right after: the host must hear it first.
    if (t.connection) g_dbus_connection_flush_sync(t.connection, nullptr, nullptr);
    if (t.menu) g_object_unref(t.menu);
    t.menu = nullptr;
    t.items.clear();
    t.on_event = nullptr;
}

}  // namespace cv::webview::gtk_tray
