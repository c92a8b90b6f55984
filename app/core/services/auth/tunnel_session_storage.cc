#include "core/services/auth/tunnel_session_storage.h"

#include "platform/io/json_read.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/io/preferences.h"

namespace nelvo {
namespace {
constexpr const char* kLegacyPreference = "nelvo_session";
}

nlohmann::ordered_json TunnelSessionStorage::storedForm(const AuthData& data) {
  auto json = data.toJson();
  json["user"].erase("email");
  return json;
}

// Each operation keeps the preference store in its own frame: a clear the
// tunnel service spawns may end after the service and this object are gone.
platform::Task<void> TunnelSessionStorage::persist(SecureCredentialStore& store, AuthData data) {
  platform::Preferences& prefs = prefs_;
  try {
    co_await store.saveTunnelSession(storedForm(data).dump(), data.user.username, data.password);
    prefs.remove(kLegacyPreference);
  } catch (...) {
    // Storage failures are ignored: the session stays in memory for this run.
  }
}

platform::Task<void> TunnelSessionStorage::persistExchanged(SecureCredentialStore& store, AuthData data) {
  platform::Preferences& prefs = prefs_;
  co_await store.saveExchangedTunnelSession(storedForm(data).dump(), data.accountId, data.user.username);
  prefs.remove(kLegacyPreference);
}

platform::Task<TunnelSessionStorage::Loaded> TunnelSessionStorage::loadRaw(SecureCredentialStore& store) {
  platform::Preferences& prefs = prefs_;
  Loaded out;
  try {
    auto stored = co_await store.getTunnelSession();
    std::optional<std::string> raw = stored.json;
    if (!raw) {
      auto legacy = prefs.getString(kLegacyPreference);
      if (legacy) {
        co_await store.saveTunnelSessionJson(*legacy);
        prefs.remove(kLegacyPreference);
        raw = legacy;
      }
    }
    if (!raw) co_return out;
    auto json = nlohmann::json::parse(*raw, nullptr, false);
    if (json.is_discarded() || !json.is_object()) co_return out;
    std::string password;
    const auto& legacyPassword = ModelJson::member(json, "password");
    if (legacyPassword.is_string()) password = legacyPassword.get<std::string>();
    out.hadLegacyPassword = !password.empty();
    if (password.empty()) {
      // The stored password belongs to this record only when it was saved
      // for the same user (a later sign-in replaces both).
      const std::string recordUser =
          ModelJson::trim(ModelJson::textOf(ModelJson::member(json, "user"), "username").value_or(""));
      const std::string storedUser = ModelJson::trim(stored.username.value_or(""));
      if (recordUser.empty() || storedUser.empty() || recordUser == storedUser) password = stored.password.value_or("");
    }
    out.session = AuthData::fromJson(json, password);
  } catch (...) {
    out = Loaded{};
  }
  co_return out;
}

platform::Task<void> TunnelSessionStorage::clear(SecureCredentialStore& store) {
  platform::Preferences& prefs = prefs_;
  try {
    co_await store.clearTunnelSession();
  } catch (...) {
    // Clearing is best effort; the session is already dropped from memory.
  }
  try {
    prefs.remove(kLegacyPreference);
  } catch (...) {
    // The legacy preference may not exist; nothing depends on its removal.
  }
}

}  // namespace nelvo
