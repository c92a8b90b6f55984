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

std::string takeError(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// One GIO call's outcome carried back to the coroutine that awaits it.
template <typename T>
struct Call {
  platform::Completer<T> done;
  static Call* make() { return new Call(); }
};

struct LookupOutcome {
  bool answered = false;
  std::optional<std::string> secret;
  std::string error;
};

void onLookup(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call<LookupOutcome>*>(data);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(result, &error);
  LookupOutcome out;
  if (error) {
    out.error = takeError(error);
  } else {
    out.answered = true;
    if (secret) out.secret = std::string(secret);
  }
  if (secret) secret_password_free(secret);
  auto done = call->done;
  delete call;
  done.complete(std::move(out));
}

struct ServiceOutcome {
  SecretService* service = nullptr;
  std::string error;
};

void onService(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call<ServiceOutcome>*>(data);
  GError* error = nullptr;
  ServiceOutcome out;
  out.service = secret_service_get_finish(result, &error);
  if (error) out.error = takeError(error);
  auto done = call->done;
  delete call;
  done.complete(std::move(out));
}

struct CollectionOutcome {
  bool answered = false;
  bool exists = false;
  bool locked = false;
  std::string error;
};

void onCollection(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call<CollectionOutcome>*>(data);
  GError* error = nullptr;
  CollectionOutcome out;
  SecretCollection* collection = secret_collection_for_alias_finish(result, &error);
  if (error) {
    out.error = takeError(error);
  } else {
    out.answered = true;
    if (collection) {
      out.exists = true;
      out.locked = secret_collection_get_locked(collection) == TRUE;
      g_object_unref(collection);
    }
  }
  auto done = call->done;
  delete call;
  done.complete(std::move(out));
}

void onStore(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call<bool>*>(data);
  GError* error = nullptr;
  gboolean ok = secret_password_store_finish(result, &error);
  bool stored = ok == TRUE && !error;
  if (error) g_error_free(error);
  auto done = call->done;
  delete call;
  done.complete(stored);
}

// Whether the collection the key is stored in is locked right now.
platform::Task<CollectionOutcome> defaultCollectionState() {
  auto* serviceCall = Call<ServiceOutcome>::make();
  auto serviceDone = serviceCall->done;
  secret_service_get(SECRET_SERVICE_NONE, nullptr, &onService, serviceCall);
  co_await serviceDone.wait();
  ServiceOutcome service = serviceDone.value();
  if (!service.service) {
    CollectionOutcome failed;
    failed.error = service.error;
    co_return failed;
  }
  auto* collectionCall = Call<CollectionOutcome>::make();
  auto collectionDone = collectionCall->done;
  secret_collection_for_alias(service.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                              &onCollection, collectionCall);
  co_await collectionDone.wait();
  g_object_unref(service.service);
  co_return collectionDone.value();
}

}  // namespace

platform::Task<KeyVaultLookup> SecretServiceKeyVault::lookup(std::string scope) {
  platform::IoActivityScope io;
  auto* call = Call<LookupOutcome>::make();
  auto done = call->done;
  secret_password_lookup(keySchema(), nullptr, &onLookup, call, "application", platform::kApplicationId, "scope",
                         scope.c_str(), nullptr);
  co_await done.wait();
  LookupOutcome out = done.value();
  KeyVaultLookup result;
  if (!out.answered) {
    result.state = KeyVaultState::unavailable;
    result.reason = "the Secret Service does not answer (" + out.error + ")";
    co_return result;
  }
  if (out.secret) {
    result.state = KeyVaultState::found;
    result.secret = std::move(out.secret);
    co_return result;
  }
  CollectionOutcome collection = co_await defaultCollectionState();
  if (!collection.answered) {
    result.state = KeyVaultState::unavailable;
    result.reason = "the Secret Service does not answer (" + collection.error + ")";
  } else if (collection.locked) {
    result.state = KeyVaultState::locked;
    result.reason = "the keyring is locked";
  } else {
    result.state = KeyVaultState::absent;
    result.reason = "the keyring holds no credential key";
  }
  co_return result;
}

platform::Task<bool> SecretServiceKeyVault::store(std::string scope, std::string secret) {
  platform::IoActivityScope io;
  auto* call = Call<bool>::make();
  auto done = call->done;
  secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "NelvoVPN credential key", secret.c_str(), nullptr,
                        &onStore, call, "application", platform::kApplicationId, "scope", scope.c_str(), nullptr);
  co_await done.wait();
  co_return done.value();
}

}  // namespace nelvo
