/*
 * Converts tunnel session records between JSON and the structs used in memory. Null members become
 * empty texts, default flags or empty optionals, while members read through the strict helpers
 * throw on a wrong kind. A token lifetime given as a duration becomes an absolute time on reading,
 * and writing emits only the absolute form, so a stored record keeps its deadline. The password
 * travels beside the JSON and is passed in by the caller.
 */
#include "core/services/auth/auth_data.h"

#include "platform/io/json_read.h"

namespace nelvo {
namespace {

std::string textField(const nlohmann::json& object, const char* key) {
  const auto& v = ModelJson::member(object, key);
  if (v.is_null()) return "";
  if (!v.is_string()) throw AuthDataFormatError(std::string("\"") + key + "\" is not a text");
  return v.get<std::string>();
}

// Returns a reference into json or to a shared static empty object, so the caller's json must
// outlive the result. An empty object then reads as a User or Session with default fields rather
// than as an error.
const nlohmann::json& objectOrEmpty(const nlohmann::json& json, const char* key) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const auto& v = ModelJson::member(json, key);
  if (v.is_null()) return kEmpty;
  if (!v.is_object()) throw AuthDataFormatError(std::string("\"") + key + "\" is not an object");
  return v;
}

}  // namespace

std::string tunnelSessionClearReasonName(TunnelSessionClearReason reason) {
  return reason == TunnelSessionClearReason::expired ? "expired" : "manual";
}

User User::fromJson(const nlohmann::json& json) {
  User u;
  u.id = textField(json, "id");
  u.username = textField(json, "username");
  u.email = textField(json, "email");
  u.expiresAt = textField(json, "expires_at");
  // A null flag keeps the default false, so a user is active only when the record says so.
  const auto& active = ModelJson::member(json, "is_active");
  if (!active.is_null()) {
    if (!active.is_boolean()) throw AuthDataFormatError("\"is_active\" is not a flag");
    u.isActive = active.get<bool>();
  }
  return u;
}

nlohmann::ordered_json User::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["username"] = username;
  j["email"] = email;
  j["expires_at"] = expiresAt;
  j["is_active"] = isActive;
  return j;
}

Session Session::fromJson(const nlohmann::json& json) {
  Session s;
  s.authenticatedAt = textField(json, "authenticated_at");
  s.ipAddress = textField(json, "ip_address");
  s.authMethod = textField(json, "auth_method");
  return s;
}

nlohmann::ordered_json Session::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["authenticated_at"] = authenticatedAt;
  j["ip_address"] = ipAddress;
  j["auth_method"] = authMethod;
  return j;
}

std::optional<std::int64_t> AuthData::parseInt(const nlohmann::json& value) { return ModelJson::strictInt(value); }

AuthData AuthData::fromJson(const nlohmann::json& json, const std::string& password) {
  if (!json.is_object()) throw AuthDataFormatError("the tunnel session is not an object");
  AuthData d;
  const auto& userJson = objectOrEmpty(json, "user");
  const auto& sessionJson = objectOrEmpty(json, "session");
  d.user = User::fromJson(userJson);
  d.session = Session::fromJson(sessionJson);
  // The nested value wins and the top-level one is the fallback: with an empty session time and a
  // top-level "T1", the result is "T1". The top-level member is read, and its kind checked, only
  // when the fallback is needed.
  d.authenticatedAt = !d.session.authenticatedAt.empty() ? d.session.authenticatedAt : textField(json, "authenticated_at");
  d.expiresAt = !d.user.expiresAt.empty() ? d.user.expiresAt : textField(json, "expires_at");
  const auto& token = ModelJson::member(json, "config_token");
  if (!token.is_null()) {
    if (!token.is_string()) throw AuthDataFormatError("\"config_token\" is not a text");
    d.configToken = token.get<std::string>();
  }
  d.accountId = parseInt(ModelJson::member(json, "account_id"));
  d.profileId = parseInt(ModelJson::member(json, "profile_id"));
  // An absolute expiry takes precedence; the duration is looked at only when this text is missing
  // or empty.
  auto tokenEnd = ModelJson::textOf(json, "config_token_expires_at");
  if (tokenEnd && !tokenEnd->empty()) {
    d.configTokenExpiresAt = WallTimes::parseIso8601(*tokenEnd);
  } else {
    const auto& expiresIn = ModelJson::member(json, "config_token_expires_in");
    // Zero, negative and non-numeric durations leave the token without an expiry. Fractions are
    // cut off: 90.7 becomes now plus 90 seconds.
    if (expiresIn.is_number()) {
      double seconds = expiresIn.get<double>();
      if (seconds > 0) {
        d.configTokenExpiresAt =
            WallTimes::now() + std::chrono::seconds(static_cast<std::int64_t>(seconds));
      }
    }
  }
  d.password = password;
  return d;
}

// Empty optionals are left out instead of being written as null, so they read back as none.
nlohmann::ordered_json AuthData::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["user"] = user.toJson();
  j["session"] = session.toJson();
  j["authenticated_at"] = authenticatedAt;
  j["expires_at"] = expiresAt;
  if (configToken) j["config_token"] = *configToken;
  if (accountId) j["account_id"] = *accountId;
  if (profileId) j["profile_id"] = *profileId;
  if (configTokenExpiresAt) j["config_token_expires_at"] = WallTimes::toIso8601Utc(*configTokenExpiresAt);
  return j;
}

// Both timestamps come from one clock reading, so they agree. No config token, account id, profile
// id or expiry is set, so code that uses them must cope with their absence.
AuthData AuthData::nelvoGuest() {
  AuthData d;
  d.user.id = "nelvo-guest";
  d.user.isActive = true;
  std::string now = WallTimes::toIso8601Utc(WallTimes::now());
  d.session.authenticatedAt = now;
  d.session.authMethod = "nelvo_guest";
  d.authenticatedAt = now;
  return d;
}

}  // namespace nelvo
