/*
 * Asks the registry for one registrar per plugin, keyed by the plugin's name constant, and passes
 * it by reference to that plugin's own register function. The registrars stay alive until the last
 * plugin is registered.
 */
#include "generated_plugin_registrant.h"

#include "platform/plugins/gtk_file_selector.h"
#include "platform/plugins/gtk_integration_plugin.h"
#include "platform/plugins/gtk_screen_retriever.h"
#include "platform/plugins/gtk_secure_storage.h"
#include "platform/plugins/gtk_system_tray.h"
#include "platform/plugins/gtk_url_launcher.h"
#include "platform/plugins/gtk_window_manager.h"

using namespace nelvo::platform;

void register_plugins(PluginRegistry* registry) {
  // The result is dereferenced at once, so the registry must be non-null and give a registrar for
  // this name; the same holds for each pair below.
  auto file_selector = registry->registrarForPlugin(FileSelector::kPluginName);
  registerFileSelectorPlugin(*file_selector);
  auto secure_storage = registry->registrarForPlugin(SecureStorage::kPluginName);
  registerSecureStoragePlugin(*secure_storage);
  auto gtk_integration = registry->registrarForPlugin(GtkIntegration::kPluginName);
  registerGtkIntegrationPlugin(*gtk_integration);
  auto screen_retriever = registry->registrarForPlugin(ScreenRetriever::kPluginName);
  registerScreenRetrieverPlugin(*screen_retriever);
  auto system_tray = registry->registrarForPlugin(SystemTray::kPluginName);
  registerSystemTrayPlugin(*system_tray);
  auto url_launcher = registry->registrarForPlugin(UrlLauncher::kPluginName);
  registerUrlLauncherPlugin(*url_launcher);
  auto window_manager = registry->registrarForPlugin(WindowManager::kPluginName);
  registerWindowManagerPlugin(*window_manager);

  // Release the registrars, the last one first.
  window_manager.reset();
  url_launcher.reset();
  system_tray.reset();
  screen_retriever.reset();
  gtk_integration.reset();
  secure_storage.reset();
  // Scope exit would destroy these locals in the same order, so an exception during registration
  // unwinds them alike.
  file_selector.reset();
}
