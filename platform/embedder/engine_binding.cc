/*
 * Keeps what the host handed over in one process-wide record that the static methods share.
 * attach() checks the host and copies its arguments, then fills the record through
 * attachForTesting(); detach() resets it. The registry and the view are plain pointers that this
 * code does not free.
 */
#include "platform/embedder/engine_binding.h"

#include <gtk/gtk.h>

namespace nelvo::platform {

namespace {
struct State {
  bool attached = false;
  std::vector<std::string> arguments;
  PluginRegistry* registry = nullptr;
  GtkWidget* view = nullptr;
};
State& state() {
  // Never freed, so the record stays usable while other statics are destroyed at exit.
  static auto* s = new State();
  return *s;
}
}  // namespace

bool EngineBinding::attach(const NelvoEmbedderHost* host) {
  if (!host || host->abi_version != NELVO_EMBEDDER_ABI_VERSION) return false;
  std::vector<std::string> args;
  // Stops at a null entry even when argc promises more.
  for (int i = 0; i < host->argc && host->argv && host->argv[i]; ++i) args.emplace_back(host->argv[i]);
  attachForTesting(static_cast<PluginRegistry*>(host->plugin_registry), host->view, std::move(args));
  return true;
}

void EngineBinding::attachForTesting(PluginRegistry* registry, GtkWidget* view, std::vector<std::string> arguments) {
  auto& s = state();
  s.attached = true;
  s.registry = registry;
  s.view = view;
  s.arguments = std::move(arguments);
}

void EngineBinding::detach() { state() = State(); }

bool EngineBinding::attached() { return state().attached; }
const std::vector<std::string>& EngineBinding::arguments() { return state().arguments; }
PluginRegistry* EngineBinding::registry() { return state().registry; }
GtkWidget* EngineBinding::view() { return state().view; }

void EngineBinding::setRootWidget(GtkWidget* widget) {
  GtkWidget* view = state().view;
  if (!view || !GTK_IS_CONTAINER(view)) return;
  // The list is a copy, so children can be removed while walking it; only its links are freed
  // afterwards.
  GList* children = gtk_container_get_children(GTK_CONTAINER(view));
  for (GList* c = children; c; c = c->next) gtk_container_remove(GTK_CONTAINER(view), GTK_WIDGET(c->data));
  g_list_free(children);
  if (widget) {
    gtk_container_add(GTK_CONTAINER(view), widget);
    gtk_widget_show(widget);
  }
}

}  // namespace nelvo::platform
