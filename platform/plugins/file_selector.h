#pragma once
// The save-file dialog.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/plugins/plugin.h"

namespace nelvo::platform {

struct FileTypeGroup {
  std::string label;
  std::vector<std::string> extensions;  // without the dot: "txt"
};

struct SaveDialogOptions {
  std::string suggestedName;
  std::string initialDirectory;
  std::string confirmButtonText;
  std::vector<FileTypeGroup> acceptedTypeGroups;
};

class FileSelector : public Plugin {
 public:
  static constexpr const char* kPluginName = "FileSelectorPlugin";

  // The chosen path, or nothing when the user cancelled.
  virtual Task<std::optional<std::string>> getSaveLocation(SaveDialogOptions options) = 0;
};

}  // namespace nelvo::platform
