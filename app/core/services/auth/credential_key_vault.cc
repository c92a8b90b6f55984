/*
 * Finds, stores and unlocks one credential key in the Secret Service without blocking the loop.
 * Each request creates a heap Call, hands it to the library as callback data and waits on a copy
 * of its completer; the matching callback finishes the GIO call, copies the result into a plain
 * value and completes it. A look-up connects, searches for matching items, reads their secrets,
 * and judges the default keyring only when no item settled the matter. The `answered` flag in the
 * outcomes keeps a failed request apart from an empty answer, since an absent key may lead callers
 * to store a new one.
 */
#include "core/services/auth/credential_key_vault.h"

// The path-level calls tell locked items from unlocked ones without the
// unlocking (and prompting) that the convenience look-up does on its own.

#include <vector>

#include "platform/async/completer.h"
#include "platform/async/io_activity.h"
#include "platform/io/environment.h"
#include "platform/io/secret_library.h"

namespace nelvo {
namespace {

// Reached only once connectService() or store() found the library loaded.
const platform::SecretCalls& keyringCalls() { return *platform::secretLibrary(); }

// Static, so the returned pointer stays valid while asynchronous calls use it. With
// SECRET_SCHEMA_NONE the schema's name takes part in matching, so changing the name or an
// attribute would hide keys that are already stored.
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

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. A null
// error or one without a message gives "unknown error".
std::string takeError(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Copies a null-terminated list, then frees it together with its strings; a null list gives an
// empty result.
std::vector<std::string> takePaths(gchar** paths) {
  std::vector<std::string> out;
  if (!paths) return out;
  for (gchar** p = paths; *p; ++p) out.emplace_back(*p);
  g_strfreev(paths);
  return out;
}

// One GIO call's outcome carried back to the coroutine that awaits it.
template <typename T>
struct Call {
  platform::Completer<T> done;
  static Call* make() { return new Call(); }
  // Must run once per Call, because it deletes it. The completer is copied out first, so
  // completing it no longer depends on the freed object.
  static void finish(gpointer data, T out) {
    auto* call = static_cast<Call*>(data);
    auto done = call->done;
    delete call;
    done.complete(std::move(out));
  }
};

struct ServiceOutcome {
  SecretService* service = nullptr;
  std::string error;
};

void onService(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  ServiceOutcome out;
  out.service = keyringCalls().service_get_finish(result, &error);
  if (error) out.error = takeError(error);
  Call<ServiceOutcome>::finish(data, std::move(out));
}

// The service with a session for reading secrets; null (and why) when the
// Secret Service does not answer.
platform::Task<ServiceOutcome> connectService() {
  // Tested before any use of keyringCalls(), which dereferences the library pointer without a
  // check.
  if (!platform::secretLibrary()) {
    ServiceOutcome missing;
    missing.error = platform::kSecretLibraryMissing;
    co_return missing;
  }
  auto* call = Call<ServiceOutcome>::make();
  // Copied before the request starts: the callback deletes the Call, so `call` must not be used
  // once the wait is over.
  auto done = call->done;
  keyringCalls().service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, &onService, call);
  co_await done.wait();
  co_return done.value();
}

struct SearchOutcome {
  bool answered = false;
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
  std::string error;
};

void onSearch(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  SearchOutcome out;
  auto* service = reinterpret_cast<SecretService*>(source);
  // False means that the search failed, which is not the same as two empty lists; only the failure
  // leaves `answered` false.
  if (keyringCalls().service_search_for_dbus_paths_finish(service, result, &unlocked, &locked, &error)) {
    out.answered = true;
    out.unlocked = takePaths(unlocked);
    out.locked = takePaths(locked);
  } else {
    out.error = takeError(error);
  }
  Call<SearchOutcome>::finish(data, std::move(out));
}

platform::Task<SearchOutcome> searchKey(SecretService* service, std::string scope) {
  auto* call = Call<SearchOutcome>::make();
  auto done = call->done;
  GHashTable* attributes = keyringCalls().attributes_build(keySchema(), "application", platform::kApplicationId,
                                                           "scope", scope.c_str(), nullptr);
  keyringCalls().service_search_for_dbus_paths(service, keySchema(), attributes, nullptr, &onSearch, call);
  g_hash_table_unref(attributes);
  co_await done.wait();
  co_return done.value();
}

struct SecretOutcome {
  bool answered = false;
  std::optional<std::string> secret;
  std::string error;
};

void onSecret(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  SecretOutcome out;
  auto* service = reinterpret_cast<SecretService*>(source);
  SecretValue* value = keyringCalls().service_get_secret_for_dbus_path_finish(service, result, &error);
  if (error) {
    out.error = takeError(error);
  } else {
    // A reply without an error counts as answered even when it carries no value or no text;
    // `secret` then stays none.
    out.answered = true;
    if (value) {
      if (const gchar* text = keyringCalls().value_get_text(value)) out.secret = std::string(text);
    }
  }
  if (value) keyringCalls().value_unref(value);
  Call<SecretOutcome>::finish(data, std::move(out));
}

platform::Task<SecretOutcome> readSecret(SecretService* service, std::string path) {
  auto* call = Call<SecretOutcome>::make();
  auto done = call->done;
  keyringCalls().service_get_secret_for_dbus_path(service, path.c_str(), nullptr, &onSecret, call);
  co_await done.wait();
  co_return done.value();
}

struct AliasOutcome {
  bool answered = false;
  std::string path;  // empty: no collection has the alias
  std::string error;
};

void onAlias(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  AliasOutcome out;
  auto* service = reinterpret_cast<SecretService*>(source);
  gchar* path = keyringCalls().service_read_alias_dbus_path_finish(service, result, &error);
  if (error) {
    out.error = takeError(error);
  } else {
    out.answered = true;
    // The path "/" stands for no object, so it is turned into the empty path that
    // defaultCollection takes for no default keyring.
    if (path && std::string(path) != "/") out.path = path;
  }
  g_free(path);
  Call<AliasOutcome>::finish(data, std::move(out));
}

struct LockedOutcome {
  bool answered = false;
  bool exists = false;
  bool locked = false;
  std::string error;
};

void onLockedProperty(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  LockedOutcome out;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    out.answered = true;
    out.exists = true;
    // A missing value or one that is no boolean reads as not locked. The type is tested first
    // because g_variant_get_boolean needs a boolean.
    out.locked = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  } else if (error && g_dbus_error_is_remote_error(error)) {
    // The service answered that the alias names no object: a keyring the
    // desktop means to use but has not created.
    out.answered = true;
    g_error_free(error);
  } else {
    out.error = takeError(error);
  }
  Call<LockedOutcome>::finish(data, std::move(out));
}

struct CollectionState {
  bool answered = false;
  std::string path;  // empty: no default keyring
  bool locked = false;
  std::string error;
};

// The default keyring and whether it is locked, read from the service each
// time (a cached proxy may not have seen a lock screen's Lock call yet).
platform::Task<CollectionState> defaultCollection(SecretService* service) {
  auto* aliasCall = Call<AliasOutcome>::make();
  auto aliasDone = aliasCall->done;
  keyringCalls().service_read_alias_dbus_path(service, "default", nullptr, &onAlias, aliasCall);
  co_await aliasDone.wait();
  AliasOutcome alias = aliasDone.value();
  CollectionState state;
  if (!alias.answered) {
    state.error = alias.error;
    co_return state;
  }
  // Having no alias is a definite answer, so `answered` is true with an empty path, and there is
  // no object whose Locked property could be read.
  if (alias.path.empty()) {
    state.answered = true;
    co_return state;
  }
  auto* lockedCall = Call<LockedOutcome>::make();
  auto lockedDone = lockedCall->done;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  // Reads the property straight over the proxy's connection. The two texts are the interface and
  // the property name, the reply wraps the value in a variant, and -1 selects the default timeout.
  g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), alias.path.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &onLockedProperty, lockedCall);
  co_await lockedDone.wait();
  LockedOutcome locked = lockedDone.value();
  state.answered = locked.answered;
  state.error = locked.error;
  // An alias whose object does not exist leaves the path empty, so callers see the same state as
  // without an alias.
  if (locked.exists) {
    state.path = alias.path;
    state.locked = locked.locked;
  }
  co_return state;
}

void onUnlock(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  auto* service = reinterpret_cast<SecretService*>(source);
  // The number of unlocked paths decides the result: with two paths requested and one unlocked,
  // the count is 1 and the caller gets true.
  gint count = keyringCalls().service_unlock_dbus_paths_finish(service, result, &unlocked, &error);
  if (unlocked) g_strfreev(unlocked);
  // Declined, dismissed or failed: the caller looks the state up again.
  if (error) g_error_free(error);
  Call<bool>::finish(data, count > 0);
}

void onStore(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  gboolean ok = keyringCalls().password_store_finish(result, &error);
  bool stored = ok == TRUE && !error;
  if (error) g_error_free(error);
  Call<bool>::finish(data, stored);
}

KeyVaultLookup notAnswering(const std::string& error) {
  KeyVaultLookup result;
  result.state = KeyVaultState::unavailable;
  result.reason = "the Secret Service does not answer (" + error + ")";
  return result;
}

}  // namespace

// Stops at the first answer that settles the state. Every way out after connecting must release
// the service reference, and only after the last request that uses it.
platform::Task<KeyVaultLookup> SecretServiceKeyVault::lookup(std::string scope) {
  platform::IoActivityScope io;
  ServiceOutcome connected = co_await connectService();
  if (!connected.service) co_return notAnswering(connected.error);
  SecretService* service = connected.service;
  KeyVaultLookup result;
  SearchOutcome found = co_await searchKey(service, scope);
  if (!found.answered) {
    g_object_unref(service);
    co_return notAnswering(found.error);
  }
  // The first unlocked item that yields a text is the answer. If item A gives none and item B
  // gives one, B's secret is returned, even when locked items match as well.
  for (const auto& path : found.unlocked) {
    SecretOutcome secret = co_await readSecret(service, path);
    if (secret.secret) {
      result.state = KeyVaultState::found;
      result.secret = std::move(secret.secret);
      g_object_unref(service);
      co_return result;
    }
  }
  // A locked match has to be tested before the default keyring. The item may lie in another
  // collection, and an open default keyring would then turn the result into `absent`, on which
  // callers may store a new key.
  if (!found.locked.empty()) {
    g_object_unref(service);
    result.state = KeyVaultState::locked;
    result.reason = "the keyring is locked";
    co_return result;
  }
  CollectionState collection = co_await defaultCollection(service);
  g_object_unref(service);
  if (!collection.answered) co_return notAnswering(collection.error);
  // Nothing matched, so the default keyring, where store() would put a key, decides between
  // `noKeyring`, `locked` and `absent`.
  if (collection.path.empty()) {
    result.state = KeyVaultState::noKeyring;
    result.reason = "the desktop has no keyring yet";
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
  if (!platform::secretLibrary()) co_return false;
  auto* call = Call<bool>::make();
  auto done = call->done;
  // The attribute values must equal those in searchKey, or a later look-up misses the item. For an
  // item with the same attributes libsecret replaces the secret instead of adding a second one.
  // The closing null ends the argument list.
  keyringCalls().password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "NelvoVPN credential key", secret.c_str(),
                                nullptr, &onStore, call, "application", platform::kApplicationId, "scope",
                                scope.c_str(), nullptr);
  co_await done.wait();
  co_return done.value();
}

platform::Task<bool> SecretServiceKeyVault::unlock(std::string scope) {
  platform::IoActivityScope io;
  ServiceOutcome connected = co_await connectService();
  if (!connected.service) co_return false;
  SecretService* service = connected.service;
  // The locked items that hold the key, and the default keyring (where a new
  // key would go) when it is locked.
  std::vector<std::string> paths;
  // A failed search adds no paths but does not end the attempt, as the default keyring may still
  // need unlocking.
  SearchOutcome found = co_await searchKey(service, scope);
  if (found.answered) paths = found.locked;
  CollectionState collection = co_await defaultCollection(service);
  if (collection.locked) paths.push_back(collection.path);
  // Nothing is locked, so no prompt appears. The result is true only if both requests were
  // answered; a failed search with an open keyring gives false.
  if (paths.empty()) {
    g_object_unref(service);
    co_return found.answered && collection.answered;
  }
  // `raw` only borrows the texts held by `paths`, so `paths` must not change until the request has
  // its reply.
  std::vector<const gchar*> raw;
  for (const auto& p : paths) raw.push_back(p.c_str());
  raw.push_back(nullptr);
  auto* call = Call<bool>::make();
  auto done = call->done;
  keyringCalls().service_unlock_dbus_paths(service, raw.data(), nullptr, &onUnlock, call);
  co_await done.wait();
  g_object_unref(service);
  co_return done.value();
}

}  // namespace nelvo
