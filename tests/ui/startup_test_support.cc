/*
 * Gives start-up tests a main loop they can run until a condition holds, and a launcher that
 * builds the app's window inside the test process. The launcher makes the GTK window first, then
 * the view for the given entry function, and last registers the plugins through the view's
 * registry, which is why the view has to exist before them.
 */
#include "startup_test_support.h"

#include <gtkmm/main.h>
#include <unistd.h>

#include "platform/embedder/nelvo_project.h"
#include "platform/embedder/nelvo_view.h"
#include "platform/plugins/gtk_file_selector.h"
#include "platform/plugins/gtk_integration_plugin.h"
#include "platform/plugins/gtk_screen_retriever.h"
#include "platform/plugins/gtk_secure_storage.h"
#include "platform/plugins/gtk_system_tray.h"
#include "platform/plugins/gtk_url_launcher.h"
#include "platform/plugins/gtk_window_manager.h"

namespace nelvo::startuptest {

// The condition is tested before the deadline, so one that already holds succeeds even with a
// limit of 0. GLib's clock counts microseconds: 100 ms become 100000. The loop sleeps 1 ms when no
// event was waiting, which keeps it from spinning.
bool pumpRealUntil(const std::function<bool()>& done, int limitMs) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(limitMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) ::usleep(1000);
  }
  return true;
}

InProcessLauncher::InProcessLauncher(NelvoAppEntryFn entry) {
  // A static initialiser runs once per process, so a second launcher does not set up GTK again.
  static bool ready = [] {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  (void)ready;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_title(window_, "NelvoVPN");
  gtk_window_set_default_size(window_, 420, 842);
  gtk_window_set_resizable(window_, FALSE);
  gtk_widget_show(GTK_WIDGET(window_));

  auto project = platform::NelvoProject::create();
  project->setEntryPointArguments({});
  platform::NelvoView* view = platform::NelvoView::create(project, entry);
  view->show();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view->gobj()));
  using namespace platform;
  auto* registry = view->registry();
  registerFileSelectorPlugin(*registry->registrarForPlugin(FileSelector::kPluginName));
  registerSecureStoragePlugin(*registry->registrarForPlugin(SecureStorage::kPluginName));
  registerGtkIntegrationPlugin(*registry->registrarForPlugin(GtkIntegration::kPluginName));
  registerScreenRetrieverPlugin(*registry->registrarForPlugin(ScreenRetriever::kPluginName));
  registerSystemTrayPlugin(*registry->registrarForPlugin(SystemTray::kPluginName));
  registerUrlLauncherPlugin(*registry->registrarForPlugin(UrlLauncher::kPluginName));
  registerWindowManagerPlugin(*registry->registrarForPlugin(WindowManager::kPluginName));
}

InProcessLauncher::~InProcessLauncher() {
  // The process ends with the test (each test runs in a process of its own);
  // the window stays so no service touches a destroyed one.
  gtk_widget_hide(GTK_WIDGET(window_));
}

// Starts with the widget itself and ends at its topmost parent; a null widget gives an empty list.
std::vector<std::string> ancestorNames(GtkWidget* widget) {
  std::vector<std::string> names;
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w)) names.push_back(gtk_widget_get_name(w));
  return names;
}

}  // namespace nelvo::startuptest
