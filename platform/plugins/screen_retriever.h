/*
 * Defines plain value types for displays and points, and an asynchronous interface that a derived
 * class implements to look them up.
 */
#pragma once
// Information about the screens the window can be on.
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/plugins/plugin.h"

namespace nelvo::platform {

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

struct ScreenDisplay {
  std::string id;
  std::string name;
  double width = 0;
  double height = 0;
  ScreenPoint visiblePosition;
  double visibleWidth = 0;
  double visibleHeight = 0;
  // Starts at 1, so a display whose scale is not filled in counts as unscaled.
  double scaleFactor = 1;
};

class ScreenRetriever : public Plugin {
 public:
  static constexpr const char* kPluginName = "ScreenRetrieverPlugin";

  virtual Task<ScreenDisplay> getPrimaryDisplay() = 0;
  virtual Task<std::vector<ScreenDisplay>> getAllDisplays() = 0;
  virtual Task<ScreenPoint> getCursorScreenPoint() = 0;
};

}  // namespace nelvo::platform
