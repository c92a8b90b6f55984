#pragma once
// UrlLauncher through the desktop's default URI handlers (GIO).
#include "platform/plugins/url_launcher.h"

namespace nelvo::platform {

class PluginRegistrar;

class GtkUrlLauncher final : public UrlLauncher {
 public:
  Task<bool> canLaunch(std::string url) override;
  Task<bool> launch(std::string url) override;
};

void registerUrlLauncherPlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform
