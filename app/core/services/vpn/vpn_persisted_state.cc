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

VpnPersistedConnectedServer VpnPersistedConnectedServer::fromServer(const Server& server) {
  VpnPersistedConnectedServer s;
  s.id = server.id;
  s.name = server.name;
  s.country = server.country;
  s.city = server.city;
  s.countryCode = server.countryCode;
  s.alias = server.alias;
  s.flag = server.flag;
  s.flagUrl = server.flagUrl;
  return s;
}

nlohmann::ordered_json VpnPersistedConnectedServer::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["name"] = name;
  j["country"] = country;
  j["city"] = persistedOrNull(city);
  j["countryCode"] = persistedOrNull(countryCode);
  j["alias"] = alias;
  j["flag"] = flag;
  j["flagUrl"] = persistedOrNull(flagUrl);
  return j;
}

VpnPersistedConnectedServer VpnPersistedConnectedServer::fromJson(const nlohmann::json& json) {
  VpnPersistedConnectedServer s;
  s.id = persistedTextMember(json, "id").value_or("");
  s.name = persistedTextMember(json, "name").value_or("");
  s.country = persistedTextMember(json, "country").value_or("");
  s.city = persistedTextMember(json, "city");
  s.countryCode = persistedTextMember(json, "countryCode");
  if (!s.countryCode) s.countryCode = persistedTextMember(json, "country_code");
  s.alias = persistedTextMember(json, "alias").value_or("");
  s.flag = persistedTextMember(json, "flag").value_or("");
  s.flagUrl = persistedTextMember(json, "flagUrl");
  if (!s.flagUrl) s.flagUrl = persistedTextMember(json, "flag_url");
  return s;
}

Server VpnPersistedConnectedServer::toServer() const {
  Server server;
  server.id = id;
  server.name = name;
  server.country = country;
  server.city = city;
  server.flagUrl = flagUrl;
  server.alias = alias;
  server.countryCode = countryCode;
  server.flag = flag.empty() ? "🌍" : flag;
  server.isActive = true;
  return server;
}

}  // namespace nelvo
