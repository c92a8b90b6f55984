/*
 * Converts the connected server to and from the JSON object kept inside the stored connection
 * state. Members that are not written keep the defaults of a new Server when read back, apart from
 * the active flag, which is set.
 */
#include "core/services/vpn/vpn_persisted_state.h"

#include "platform/io/json_read.h"

namespace nelvo {

namespace {

nlohmann::ordered_json persistedOrNull(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A member as text: absent or null give none, other kinds their text form.
std::optional<std::string> persistedTextMember(const nlohmann::json& json, const std::string& key) {
  return ModelJson::textOf(json, key);
}

}  // namespace

namespace PersistedConnectedServer {

nlohmann::ordered_json toJson(const Server& server) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = server.id;
  j["name"] = server.name;
  j["country"] = server.country;
  j["city"] = persistedOrNull(server.city);
  j["countryCode"] = persistedOrNull(server.countryCode);
  j["alias"] = server.alias;
  j["flag"] = server.flag;
  j["flagUrl"] = persistedOrNull(server.flagUrl);
  return j;
}

Server fromJson(const nlohmann::json& json) {
  Server s;
  // An empty id is accepted here; loadConnectionState is the place that drops a server without
  // one.
  s.id = persistedTextMember(json, "id").value_or("");
  s.name = persistedTextMember(json, "name").value_or("");
  s.country = persistedTextMember(json, "country").value_or("");
  s.city = persistedTextMember(json, "city");
  s.countryCode = persistedTextMember(json, "countryCode");
  // The second spelling is consulted only when the first yields no value, so camel case wins if
  // both are filled.
  if (!s.countryCode) s.countryCode = persistedTextMember(json, "country_code");
  s.alias = persistedTextMember(json, "alias").value_or("");
  s.flag = persistedTextMember(json, "flag").value_or("");
  if (s.flag.empty()) s.flag = "🌍";
  s.flagUrl = persistedTextMember(json, "flagUrl");
  if (!s.flagUrl) s.flagUrl = persistedTextMember(json, "flag_url");
  s.isActive = true;
  return s;
}

}  // namespace PersistedConnectedServer

}  // namespace nelvo
