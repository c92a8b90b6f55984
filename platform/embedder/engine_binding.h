#pragma once
// The application library's side of the embedder: what the entry point was
// handed (arguments, plugin registry, the view to draw into). The library's
// entry point attaches it before anything else runs.
#include <memory>
#include <string>
#include <vector>

#include "platform/embedder/embedder_abi.h"
#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

class EngineBinding {
 public:
  // Takes over what the embedder handed in. False (and nothing attached) for a
  // host of another build.
  static bool attach(const NelvoEmbedderHost* host);
  // Tests: a registry of fakes and, optionally, a container.
  static void attachForTesting(PluginRegistry* registry, GtkWidget* view = nullptr,
                               std::vector<std::string> arguments = {});
  static void detach();

  static bool attached();
  static const std::vector<std::string>& arguments();
  static PluginRegistry* registry();
  static GtkWidget* view();

  // The plugin with interface I, or null when none was registered.
  template <typename I>
  static std::shared_ptr<I> plugin() {
    auto* r = registry();
    return r ? r->get<I>() : nullptr;
  }

  // Puts `widget` into the view as its only child (replacing an earlier one).
  static void setRootWidget(GtkWidget* widget);
};

}  // namespace nelvo::platform
