#pragma once
// Opens web pages and mail links in the user's default applications.
#include <string>

#include "platform/async/task.h"
#include "platform/plugins/plugin.h"

namespace nelvo::platform {

class UrlLauncher : public Plugin {
 public:
  static constexpr const char* kPluginName = "UrlLauncherPlugin";

  // Only http and https URLs with a host and mailto URLs are ever opened.
  static bool isAllowedUrl(const std::string& url);

  virtual Task<bool> canLaunch(std::string url) = 0;
  // True when the default handler was started.
  virtual Task<bool> launch(std::string url) = 0;
};

}  // namespace nelvo::platform
