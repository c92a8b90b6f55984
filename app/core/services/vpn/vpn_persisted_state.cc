#include "core/services/vpn/vpn_persisted_state.h"

#include "platform/io/json_read.h"

namespace nelvo {

namespace {

nlohmann::ordered_json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A member as text: absent or null give none, other kinds their text form.
std::optional<std::string> textMember(const nlohmann::json& json, const std::string& key) {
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
  j["city"] = orNull(city);
  j["countryCode"] = orNull(countryCode);
  j["alias"] = alias;
  j["flag"] = flag;
  j["flagUrl"] = orNull(flagUrl);
  return j;
}

VpnPersistedConnectedServer VpnPersistedConnectedServer::fromJson(const nlohmann::json& json) {
  VpnPersistedConnectedServer s;
  s.id = textMember(json, "id").value_or("");
  s.name = textMember(json, "name").value_or("");
  s.country = textMember(json, "country").value_or("");
  s.city = textMember(json, "city");
  s.countryCode = textMember(json, "countryCode");
  if (!s.countryCode) s.countryCode = textMember(json, "country_code");
  s.alias = textMember(json, "alias").value_or("");
  s.flag = textMember(json, "flag").value_or("");
  s.flagUrl = textMember(json, "flagUrl");
  if (!s.flagUrl) s.flagUrl = textMember(json, "flag_url");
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
