#include "platform/plugins/gtk_secure_storage.h"

#include <libsecret/secret.h>

#include <stdexcept>

#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema* s = [] {
    auto* built = new SecretSchema{};
    built->name = "com.nelvovpn.desktop.SecureStorage";
    built->flags = SECRET_SCHEMA_NONE;
    built->attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return s;
}

void raise(GError* error) {
  std::string message = error->message;
  g_error_free(error);
  throw std::runtime_error("Secret Service: " + message);
}

}  // namespace

Task<std::optional<std::string>> GtkSecureStorage::read(std::string key) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error) raise(error);
  std::optional<std::string> result;
  if (value) {
    result = std::string(value);
    secret_password_free(value);
  }
  co_return result;
}

Task<void> GtkSecureStorage::write(std::string key, std::string value) {
  GError* error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("NelvoVPN " + key).c_str(), value.c_str(), nullptr,
                             &error, "key", key.c_str(), nullptr);
  if (error) raise(error);
  co_return;
}

Task<void> GtkSecureStorage::remove(std::string key) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error) raise(error);
  co_return;
}

void registerSecureStoragePlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<SecureStorage>(std::make_shared<GtkSecureStorage>());
}

}  // namespace nelvo::platform
