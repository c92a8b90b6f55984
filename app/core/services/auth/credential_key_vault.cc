#include "core/services/auth/credential_key_vault.h"

#include <libsecret/secret.h>

#include "platform/async/completer.h"
#include "platform/async/io_activity.h"
#include "platform/io/environment.h"

namespace nelvo {
namespace {

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "com.nelvovpn.desktop.CredentialKey",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct LookupOutcome {
  bool answered = false;
  std::optional<std::string> secret;
  std::string error;
};

void onLookup(GObject*, GAsyncResult* result, gpointer data) {
  auto* completer = static_cast<platform::Completer<LookupOutcome>*>(data);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(result, &error);
  LookupOutcome out;
  if (error) {
    out.error = error->message ? error->message : "unknown error";
    g_error_free(error);
  } else {
    out.answered = true;
    if (secret) out.secret = std::string(secret);
  }
  if (secret) secret_password_free(secret);
  auto keep = *completer;
  delete completer;
  keep.complete(std::move(out));
}

void onStore(GObject*, GAsyncResult* result, gpointer data) {
  auto* completer = static_cast<platform::Completer<bool>*>(data);
  GError* error = nullptr;
  gboolean ok = secret_password_store_finish(result, &error);
  if (error) g_error_free(error);
  auto keep = *completer;
  delete completer;
  keep.complete(ok == TRUE && !error);
}

}  // namespace

platform::Task<std::optional<std::string>> SecretServiceKeyVault::lookup(std::string scope) {
  platform::Completer<LookupOutcome> done;
  {
    platform::IoActivityScope io;
    secret_password_lookup(keySchema(), nullptr, &onLookup, new platform::Completer<LookupOutcome>(done),
                           "application", platform::kApplicationId, "scope", scope.c_str(), nullptr);
    co_await done.wait();
  }
  LookupOutcome out = done.value();
  if (!out.answered) throw KeyVaultUnavailableError("Secret Service unavailable: " + out.error);
  co_return out.secret;
}

platform::Task<bool> SecretServiceKeyVault::store(std::string scope, std::string secret) {
  platform::Completer<bool> done;
  {
    platform::IoActivityScope io;
    secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "NelvoVPN credential key", secret.c_str(), nullptr,
                          &onStore, new platform::Completer<bool>(done), "application", platform::kApplicationId,
                          "scope", scope.c_str(), nullptr);
    co_await done.wait();
  }
  co_return done.value();
}

}  // namespace nelvo
