/*
 * Declares a key and value store that keeps nothing in the object itself, plus the function that
 * registers it under the SecureStorage interface.
 */
#pragma once
// SecureStorage in the Secret Service (libsecret).
#include "platform/plugins/secure_storage.h"

namespace nelvo::platform {

class PluginRegistrar;

class GtkSecureStorage final : public SecureStorage {
 public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
};

void registerSecureStoragePlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform
