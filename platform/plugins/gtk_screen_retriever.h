/*
 * Declares the screen queries, which hold no state of their own, and the function that registers
 * them under the ScreenRetriever interface.
 */
#pragma once
// ScreenRetriever over the GDK monitors.
#include "platform/plugins/screen_retriever.h"

namespace nelvo::platform {

class PluginRegistrar;

class GtkScreenRetriever final : public ScreenRetriever {
 public:
  Task<ScreenDisplay> getPrimaryDisplay() override;
  Task<std::vector<ScreenDisplay>> getAllDisplays() override;
  Task<ScreenPoint> getCursorScreenPoint() override;
};

void registerScreenRetrieverPlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform
