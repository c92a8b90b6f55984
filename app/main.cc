#include "main.h"

#include <gtk/gtk.h>

#include "core/services/desktop_window_service.h"
#include "core/services/system_tray_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"
#include "platform/embedder/embedder_abi.h"
#include "platform/embedder/engine_binding.h"
#include "platform/plugins/window_manager.h"

namespace nelvo {

namespace {

// Interim start-up: a plain root view, the window service at once and the tray
// after the first frame. The full start-up sequence replaces this.
GtkWidget* buildPlaceholderRoot() {
  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(root, "nelvo-root");
  GtkWidget* label = gtk_label_new("NelvoVPN");
  gtk_box_pack_start(GTK_BOX(root), label, TRUE, TRUE, 0);
  gtk_widget_show_all(root);
  return root;
}

platform::Task<void> startTray() {
  try {
    co_await SystemTrayService::instance().initialize();
  } catch (...) {
  }
}

gboolean afterFirstFrame(GtkWidget* widget, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(afterFirstFrame), nullptr);
  platform::spawn(startTray());
  return FALSE;
}

platform::Task<void> prepareWindow() {
  auto wm = platform::EngineBinding::plugin<platform::WindowManager>();
  if (!wm) co_return;
  platform::WindowOptions options;
  options.size = platform::WindowSize{DesktopWindowService::kFixedWidth, DesktopWindowService::kFixedHeight};
  options.center = true;
  options.minimumSize = options.size;
  options.maximumSize = options.size;
  options.transparentBackground = true;
  options.skipTaskbar = false;
  options.titleBarStyle = platform::TitleBarStyle::hidden;
  co_await wm->waitUntilReadyToShow(options);
  co_await wm->setTitleBarStyle(platform::TitleBarStyle::hidden, true);
  co_await wm->setAsFrameless();
  co_await wm->show();
  co_await wm->focus();
  co_await DesktopWindowService::instance().applyFixedWindowConstraints();
}

}  // namespace

platform::Task<void> main(std::vector<std::string>) {
  AppLogger::system("App startup");
  try {
    co_await DesktopWindowService::instance().initialize();
  } catch (...) {
  }
  platform::spawn(prepareWindow());
  GtkWidget* root = buildPlaceholderRoot();
  g_signal_connect_after(root, "draw", G_CALLBACK(afterFirstFrame), nullptr);
  platform::EngineBinding::setRootWidget(root);
}

}  // namespace nelvo

extern "C" __attribute__((visibility("default"))) int nelvo_app_entry(const NelvoEmbedderHost* host) {
  if (!nelvo::platform::EngineBinding::attach(host)) return 1;
  nelvo::platform::spawn(nelvo::main(nelvo::platform::EngineBinding::arguments()));
  return 0;
}
