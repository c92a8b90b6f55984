/*
 * Checks that a registrar made for one plugin name refuses an implementation added under another
 * interface, and that the refused plugin leaves no trace in the registry.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/embedder/plugin_registry.h"
#include "platform/plugins/gtk_window_manager.h"
#include "platform/plugins/system_tray.h"
#include "platform/plugins/window_manager.h"

namespace nelvo::testing {
namespace {

TEST(PluginRegistryTest, RefusesAPluginUnderAnotherInterfacesName) {
  platform::PluginRegistry registry;
  auto registrar = registry.registrarForPlugin("SystemTrayPlugin");
  // A null window is enough, since only the registration is looked at.
  registrar->addPlugin<platform::WindowManager>(std::make_shared<platform::GtkWindowManager>(nullptr));
  EXPECT_EQ(registry.get<platform::WindowManager>(), nullptr);
  EXPECT_EQ(registry.get<platform::SystemTray>(), nullptr);
  EXPECT_TRUE(registry.registrationOrder().empty());
}

}  // namespace
}  // namespace nelvo::testing
