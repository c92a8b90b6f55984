/*
 * Answers theme questions from the default GtkSettings object, asking again on each call and
 * keeping nothing. Where GTK has no default settings, the answers are an empty name and false.
 */
#include "platform/plugins/gtk_integration_plugin.h"

#include <gtk/gtk.h>

#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

std::string GtkIntegrationPlugin::themeName() const {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

bool GtkIntegrationPlugin::prefersDarkTheme() const {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  // g_object_get writes a whole gboolean, which is wider than a bool, so the variable must keep
  // this type.
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

void registerGtkIntegrationPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<GtkIntegration>(std::make_shared<GtkIntegrationPlugin>());
}

}  // namespace nelvo::platform
