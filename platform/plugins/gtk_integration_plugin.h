/*
 * Declares two stateless look-ups of the desktop theme and the function that registers them under
 * the GtkIntegration interface.
 */
#pragma once
// GtkIntegration over GtkSettings.
#include "platform/plugins/gtk_integration.h"

namespace nelvo::platform {

class PluginRegistrar;

class GtkIntegrationPlugin final : public GtkIntegration {
 public:
  std::string themeName() const override;
  bool prefersDarkTheme() const override;
};

void registerGtkIntegrationPlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform
