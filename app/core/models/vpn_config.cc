/*
 * Builds the JSON forms of a connection input, the log form being derived from the full one.
 */
#include "core/models/vpn_config.h"

namespace nelvo {

namespace {
nlohmann::ordered_json configOrNull(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json VpnConfig::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = configOrNull(name);
  j["username"] = configOrNull(username);
  j["config"] = configOrNull(config);
  j["serverId"] = configOrNull(serverId);
  j["serverAlias"] = configOrNull(serverAlias);
  j["countryName"] = configOrNull(countryName);
  return j;
}

nlohmann::ordered_json VpnConfig::textJson() const {
  nlohmann::ordered_json j = toJson();
  // Overwrites the value in place, so the key order stays. The number counts bytes, and an absent
  // profile remains null.
  if (config) j["config"] = "<" + std::to_string(config->size()) + " characters>";
  return j;
}

}  // namespace nelvo
