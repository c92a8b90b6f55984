/*
 * Stores plugins by name and gives registrars access to them. Adding through a registrar ends in
 * addNamed(), which compares the two names before it stores anything; find() later returns the
 * shared plugin or null.
 */
#include "platform/embedder/plugin_registry.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace nelvo::platform {

GtkWindow* PluginRegistrar::window() const {
  if (!view_) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(view_);
  // For a view outside a window, GTK returns the topmost ancestor, which may be the view itself,
  // hence the further checks.
  if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return nullptr;
  return GTK_WINDOW(top);
}

std::shared_ptr<PluginRegistrar> PluginRegistry::registrarForPlugin(const std::string& name) {
  requests_.push_back(name);
  return std::make_shared<PluginRegistrar>(*this, name, view_);
}

std::shared_ptr<Plugin> PluginRegistry::find(const std::string& name) const {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second;
}

void PluginRegistry::addNamed(const std::string& registrarName, const std::string& interfaceName,
                              std::shared_ptr<Plugin> plugin) {
  if (registrarName != interfaceName) {
    // A lookup by interface would hand out an object of another type.
    g_warning("Plugin %s refused: registrar %s", interfaceName.c_str(), registrarName.c_str());
    return;
  }
  // A repeated name replaces the plugin but keeps its place: adding A, B, A leaves the order A, B.
  if (!plugins_.contains(interfaceName)) order_.push_back(interfaceName);
  plugins_[interfaceName] = std::move(plugin);
}

}  // namespace nelvo::platform
