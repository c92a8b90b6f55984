#include "core/services/updates/app_update_block_coordinator.h"
#include "main.h"

#include <gtk/gtk.h>

#include <optional>

#include "app_services.h"
#include "core/error_handling/error_handler.h"
#include "core/exceptions/app_exception.h"
#include "core/services/foundation/app_service_registry.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/failure_log.h"
#include "nelvo_vpn_app.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "platform/embedder/embedder_abi.h"
#include "platform/embedder/engine_binding.h"
#include "platform/io/preferences.h"
#include "platform/plugins/window_manager.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/frame_phase.h"

namespace nelvo {

namespace {

NelvoVPNApp*& appSlot() {
  static NelvoVPNApp* app = nullptr;
  return app;
}

// Set while main() has not finished the service layer yet.
std::optional<platform::Completer<void>>& serviceLayerPending() {
  static std::optional<platform::Completer<void>> pending;
  return pending;
}

void logStartupStepFailure(const std::string& step, std::exception_ptr e) {
  try {
    AppLogger::error("Start-up step failed: " + step, "system", errorDetails(e));
  } catch (...) {
    // The logger never raises; a start-up step must not stop the start.
  }
}

// Step 4: the logger's file output, not awaited by main().
platform::Task<void> configureFileLogging(bool enabled) {
  bool failed = false;
  try {
    co_await AppLogger::setFileLoggingEnabled(enabled);
    if (enabled) {
      // Switching on already opens the files when it can.
      if (!AppLogger::fileLoggingActive()) co_await AppLogger::initializeFileLogging();
    } else {
      AppLogger::system("File logging disabled by privacy or web mode");
    }
  } catch (...) {
    failed = true;
  }
  if (!failed) co_return;
  try {
    co_await AppLogger::setFileLoggingEnabled(true);
    co_await AppLogger::initializeFileLogging();
  } catch (...) {
    // Both outputs failed: the program runs without file logs.
  }
}

// Step 8: the window's options, then frameless, shown, focused and fixed.
platform::Task<void> showFixedWindow(std::shared_ptr<platform::WindowManager> wm) {
  platform::WindowOptions options;
  const platform::WindowSize fixed{DesktopWindowService::kFixedWidth, DesktopWindowService::kFixedHeight};
  options.size = fixed;
  options.center = true;
  options.minimumSize = fixed;
  options.maximumSize = fixed;
  options.transparentBackground = true;
  options.skipTaskbar = false;
  options.titleBarStyle = platform::TitleBarStyle::hidden;
  co_await wm->waitUntilReadyToShow(options);
  co_await wm->setTitleBarStyle(platform::TitleBarStyle::hidden, true);
  co_await wm->setAsFrameless();
  co_await wm->show();
  co_await wm->focus();
  co_await AppServices::current().windowService().applyFixedWindowConstraints();
}

platform::Task<void> prepareWindow(std::shared_ptr<platform::WindowManager> wm) {
  auto step = logFailure("Window preparation failed", "system");
  co_await platform::logged(std::move(step), showFixedWindow(std::move(wm)));
}

// Step 6: the service layer.
platform::Task<void> initializeServiceLayer() {
  co_await AppServices::current().start();
  AppLogger::system("Core services initialized");
  AppServices::current().updateBlockCoordinator().bind();
}

}  // namespace

NelvoVPNApp* runningApp() { return appSlot(); }

platform::Task<void> serviceLayerStarted() {
  if (!serviceLayerPending()) co_return;
  // A copy shares the completion; the slot may be cleared while this waits.
  platform::Completer<void> started = *serviceLayerPending();
  co_await started.wait();
}

platform::Task<void> main(std::vector<std::string>) {
  // 1. The binding (plugins, the view) is attached by the exported entry
  //    point before this runs.
  // 2. Global error hooks.
  try {
    ErrorHandler::initialize();
  } catch (...) {
    logStartupStepFailure("error hooks", std::current_exception());
  }
  // 3. The file-log choice: allowed unless the user refused it.
  bool fileLogs = true;
  try {
    fileLogs = PrivacyConsentStore::resolvedFileLogsEnabled(platform::Preferences::instance());
  } catch (...) {
    fileLogs = true;
    logStartupStepFailure("preference store", std::current_exception());
  }
  // 4. Not awaited.
  try {
    platform::spawn(configureFileLogging(fileLogs));
  } catch (...) {
    logStartupStepFailure("file logging", std::current_exception());
  }
  // 5.
  AppLogger::system("App startup");
  // 6. The service layer runs after the root view's first frame (below).
  serviceLayerPending().emplace();
  // 7. The window-manager plugin is in place once the embedder has called us.
  auto wm = platform::EngineBinding::plugin<platform::WindowManager>();
  // 8. Not awaited.
  if (wm) platform::spawn(prepareWindow(wm));
  // 9. The root view; the toolkit draws the first frame.
  if (GtkWidget* view = platform::EngineBinding::view()) {
    if (GtkWidget* toplevel = gtk_widget_get_toplevel(view); toplevel && gtk_widget_is_toplevel(toplevel))
      platform::FramePhase::attach(toplevel);
  }
  auto* app = Gtk::manage(new NelvoVPNApp());
  appSlot() = app;
  platform::onWidgetDestroyed(*app, [] { appSlot() = nullptr; });
  platform::EngineBinding::setRootWidget(GTK_WIDGET(app->gobj()));
  // 6. The first frame shows the splash; the service layer follows it. The
  // wait ends too when the root view goes before it is drawn.
  co_await platform::endOfFrame(*app);
  {
    auto step = logFailure("Core service initialization failed", "system");
    co_await platform::logged(std::move(step), initializeServiceLayer());
  }
  platform::Completer<void> started = *serviceLayerPending();
  serviceLayerPending().reset();
  started.complete();
}

}  // namespace nelvo

extern "C" __attribute__((visibility("default"))) int nelvo_app_entry(const NelvoEmbedderHost* host) {
  if (!nelvo::platform::EngineBinding::attach(host)) return 1;
  nelvo::platform::spawn(nelvo::main(nelvo::platform::EngineBinding::arguments()));
  return 0;
}
