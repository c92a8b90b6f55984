/*
 * Stores, looks up and clears text values in the Secret Service, each found by the schema and its
 * "key" attribute. The operations take the call table from secretCalls and then make one blocking
 * call. A library that cannot be used or a reported GError becomes a std::runtime_error.
 */
#include "platform/plugins/gtk_secure_storage.h"

#include <stdexcept>

#include "platform/embedder/plugin_registry.h"
#include "platform/io/secret_library.h"

namespace nelvo::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema* s = [] {
    // Value-initialising leaves the remaining attributes null, which ends the list. The schema
    // name takes part in each look-up, so changing it would hide items already stored.
    auto* built = new SecretSchema{};
    built->name = "com.nelvovpn.desktop.SecureStorage";
    built->flags = SECRET_SCHEMA_NONE;
    built->attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return s;
}

const SecretCalls& secretCalls() {
  const SecretCalls* calls = secretLibrary();
  if (!calls) throw std::runtime_error(std::string("Secret Service: ") + kSecretLibraryMissing);
  return *calls;
}

void raise(GError* error) {
  // The message is copied first because g_error_free releases it.
  std::string message = error->message;
  g_error_free(error);
  throw std::runtime_error("Secret Service: " + message);
}

}  // namespace

Task<std::optional<std::string>> GtkSecureStorage::read(std::string key) {
  const SecretCalls& secret = secretCalls();
  GError* error = nullptr;
  gchar* value = secret.password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error) raise(error);
  std::optional<std::string> result;
  // Null without an error means no such item, which keeps a missing key apart from a stored empty
  // text.
  if (value) {
    result = std::string(value);
    secret.password_free(value);
  }
  co_return result;
}

Task<void> GtkSecureStorage::write(std::string key, std::string value) {
  const SecretCalls& secret = secretCalls();
  GError* error = nullptr;
  // Storing under a key already in use replaces its item, as the attributes are the same.
  secret.password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("NelvoVPN " + key).c_str(), value.c_str(), nullptr,
                             &error, "key", key.c_str(), nullptr);
  if (error) raise(error);
  co_return;
}

Task<void> GtkSecureStorage::remove(std::string key) {
  const SecretCalls& secret = secretCalls();
  GError* error = nullptr;
  // Clearing a key that has no item sets no error, so removing it twice succeeds.
  secret.password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error) raise(error);
  co_return;
}

void registerSecureStoragePlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<SecureStorage>(std::make_shared<GtkSecureStorage>());
}

}  // namespace nelvo::platform
