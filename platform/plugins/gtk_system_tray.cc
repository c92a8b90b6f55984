#include "platform/plugins/gtk_system_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "platform/embedder/plugin_registry.h"
#include "platform/io/system_library.h"

namespace nelvo::platform {

namespace {

struct ItemAction {
  std::function<void()> onClicked;
};

void onItemActivate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  if (action->onClicked) action->onClicked();
}

void freeAction(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

GtkWidget* buildMenu(const TrayMenu& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.kind == TrayMenuItem::Kind::separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect_data(item, "activate", G_CALLBACK(onItemActivate), new ItemAction{entry.onClicked}, freeAction,
                            GConnectFlags(0));
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_object_ref_sink(menu);
  return menu;
}

// The indicator library is loaded only where a desktop shows indicators, and
// only once the tray is set up: it brings the D-Bus menu libraries with it.
struct IndicatorCalls {
  decltype(&::app_indicator_new) indicator_new = nullptr;
  decltype(&::app_indicator_set_icon_full) set_icon_full = nullptr;
  decltype(&::app_indicator_set_title) set_title = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
};

// Null when the library cannot be loaded: the tray then falls back to a
// status icon, as on a desktop without an indicator host.
const IndicatorCalls* indicatorLibrary() {
  static const IndicatorCalls* calls = system_library::load<IndicatorCalls>(
      "libayatana-appindicator3.so.1", "The tray shows a status icon instead", [](void* library, IndicatorCalls& c) {
        using system_library::bind;
        return bind(library, "app_indicator_new", c.indicator_new) &&
               bind(library, "app_indicator_set_icon_full", c.set_icon_full) &&
               bind(library, "app_indicator_set_title", c.set_title) &&
               bind(library, "app_indicator_set_status", c.set_status) &&
               bind(library, "app_indicator_set_menu", c.set_menu);
      });
  return calls;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void onStatusActivate(GtkStatusIcon*, gpointer self) { static_cast<GtkSystemTray*>(self)->emit(TrayEvent::click); }
void onStatusPopup(GtkStatusIcon*, guint, guint, gpointer self) {
  static_cast<GtkSystemTray*>(self)->emit(TrayEvent::rightClick);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

GtkSystemTray::~GtkSystemTray() { teardown(); }

bool GtkSystemTray::indicatorHostAvailable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  bool owned = false;
  if (reply) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    owned = value;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

Task<void> GtkSystemTray::initSystemTray(std::string title, std::string iconPath, std::string toolTip) {
  teardown();
  const IndicatorCalls* indicator = indicatorHostAvailable() ? indicatorLibrary() : nullptr;
  if (indicator) {
    // One item per process: the id names the item's object on the bus.
    id_ = "nelvovpn-" + std::to_string(::getpid());
    indicator_ = indicator->indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    indicator->set_icon_full(indicator_, iconPath.c_str(), title.c_str());
    indicator->set_title(indicator_, title.c_str());
    indicator->set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // An indicator must carry a menu to be shown at all.
    menu_ = buildMenu({});
    indicator->set_menu(indicator_, GTK_MENU(menu_));
    backend_ = Backend::indicator;
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    statusIcon_ = gtk_status_icon_new_from_file(iconPath.c_str());
    // No title: it would name the icon's own hidden top-level window, and the
    // program has exactly one window with the application's title. No name
    // either: the icon's window is already on screen when it is made, and a
    // name given afterwards takes it down and builds it again, which an XEmbed
    // tray then maps as a window that GDK never froze (a GDK critical at every
    // start). The window's class already names the program ("nelvovpn").
    if (!toolTip.empty()) gtk_status_icon_set_tooltip_text(statusIcon_, toolTip.c_str());
    g_signal_connect(statusIcon_, "activate", G_CALLBACK(onStatusActivate), this);
    g_signal_connect(statusIcon_, "popup-menu", G_CALLBACK(onStatusPopup), this);
    gtk_status_icon_set_visible(statusIcon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    backend_ = Backend::statusIcon;
  }
  co_return;
}

Task<void> GtkSystemTray::setImage(std::string iconPath) {
  if (indicator_) indicatorLibrary()->set_icon_full(indicator_, iconPath.c_str(), "NelvoVPN");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_) gtk_status_icon_set_from_file(statusIcon_, iconPath.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  co_return;
}

Task<void> GtkSystemTray::setToolTip(std::string toolTip) {
  // An indicator has no tool tip; only the status icon shows one.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_) gtk_status_icon_set_tooltip_text(statusIcon_, toolTip.empty() ? nullptr : toolTip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  co_return;
}

Task<void> GtkSystemTray::setContextMenu(TrayMenu menu) {
  GtkWidget* built = buildMenu(menu);
  if (indicator_) indicatorLibrary()->set_menu(indicator_, GTK_MENU(built));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = built;
  co_return;
}

Task<void> GtkSystemTray::popUpContextMenu() {
  // The indicator host owns its menu; only the status icon's menu can be
  // opened from here.
  if (statusIcon_ && menu_) gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
  co_return;
}

Task<void> GtkSystemTray::destroy() {
  teardown();
  co_return;
}

void GtkSystemTray::teardown() {
  if (indicator_) {
    indicatorLibrary()->set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (statusIcon_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(statusIcon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_handlers_disconnect_by_data(statusIcon_, this);
    g_object_unref(statusIcon_);
    statusIcon_ = nullptr;
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  backend_ = Backend::none;
}

void registerSystemTrayPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<SystemTray>(std::make_shared<GtkSystemTray>());
}

}  // namespace nelvo::platform
