#pragma once
// Key-value secrets in the desktop keyring. Registered for completeness; the
// application keeps its secrets in its own credential store.
#include <optional>
#include <string>

#include "platform/async/task.h"
#include "platform/plugins/plugin.h"

namespace nelvo::platform {

class SecureStorage : public Plugin {
 public:
  static constexpr const char* kPluginName = "SecureStoragePlugin";

  virtual Task<std::optional<std::string>> read(std::string key) = 0;
  virtual Task<void> write(std::string key, std::string value) = 0;
  virtual Task<void> remove(std::string key) = 0;
};

}  // namespace nelvo::platform
