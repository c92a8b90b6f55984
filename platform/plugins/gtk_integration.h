#pragma once
// Desktop settings of the GTK session. Registered for completeness; the
// application does not use it.
#include <string>

#include "platform/plugins/plugin.h"

namespace nelvo::platform {

class GtkIntegration : public Plugin {
 public:
  static constexpr const char* kPluginName = "GtkIntegrationPlugin";

  virtual std::string themeName() const = 0;
  virtual bool prefersDarkTheme() const = 0;
};

}  // namespace nelvo::platform
