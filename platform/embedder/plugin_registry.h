#pragma once
// Hands out plugin registrars by plugin name and keeps the plugins they
// register. The launcher creates the registry (through the view) and registers
// the plugins; the application library receives a pointer to the same registry
// through its entry point and looks the plugins up by their interfaces.
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/plugins/plugin.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace nelvo::platform {

class PluginRegistry;

class PluginRegistrar {
 public:
  PluginRegistrar(PluginRegistry& registry, std::string name, GtkWidget* view)
      : registry_(registry), name_(std::move(name)), view_(view) {}

  const std::string& name() const { return name_; }
  // The view the plugins serve; null in tests without a window.
  GtkWidget* view() const { return view_; }
  // The top-level window that holds the view; null when there is none.
  GtkWindow* window() const;

  // Registers the plugin under this registrar's name. `I` is the interface the
  // application asks for; the name must be that interface's plugin name.
  template <typename I>
  void addPlugin(std::shared_ptr<I> plugin);

 private:
  PluginRegistry& registry_;
  std::string name_;
  GtkWidget* view_;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(GtkWidget* view = nullptr) : view_(view) {}
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  std::shared_ptr<PluginRegistrar> registrarForPlugin(const std::string& name);

  // The plugin registered under the interface's name, or null.
  template <typename I>
  std::shared_ptr<I> get() const {
    static_assert(std::is_base_of_v<Plugin, I>);
    return std::static_pointer_cast<I>(find(I::kPluginName));
  }
  std::shared_ptr<Plugin> find(const std::string& name) const;
  bool has(const std::string& name) const { return static_cast<bool>(find(name)); }

  // Plugin names in order of registration.
  const std::vector<std::string>& registrationOrder() const { return order_; }
  // Names for which a registrar was requested, in order.
  const std::vector<std::string>& registrarRequests() const { return requests_; }

  // Registers directly (tests and fakes). Replaces an earlier plugin of that name.
  template <typename I>
  void add(std::shared_ptr<I> plugin) {
    static_assert(std::is_base_of_v<Plugin, I>);
    addNamed(I::kPluginName, I::kPluginName, std::static_pointer_cast<Plugin>(std::move(plugin)));
  }

  GtkWidget* view() const { return view_; }

 private:
  friend class PluginRegistrar;
  // Refuses (and logs) a plugin whose interface name differs from its registrar's.
  void addNamed(const std::string& registrarName, const std::string& interfaceName, std::shared_ptr<Plugin> plugin);

  GtkWidget* view_;
  std::map<std::string, std::shared_ptr<Plugin>> plugins_;
  std::vector<std::string> order_;
  std::vector<std::string> requests_;
};

template <typename I>
void PluginRegistrar::addPlugin(std::shared_ptr<I> plugin) {
  static_assert(std::is_base_of_v<Plugin, I>);
  registry_.addNamed(name_, I::kPluginName, std::static_pointer_cast<Plugin>(std::move(plugin)));
}

}  // namespace nelvo::platform
