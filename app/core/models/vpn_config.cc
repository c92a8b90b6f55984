#include "core/models/vpn_config.h"

namespace nelvo {

namespace {
std::string show(const std::optional<std::string>& v) { return v ? *v : "null"; }
nlohmann::ordered_json orNull(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json VpnConfig::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = orNull(name);
  j["username"] = orNull(username);
  j["config"] = orNull(config);
  j["serverId"] = orNull(serverId);
  j["serverAlias"] = orNull(serverAlias);
  j["countryName"] = orNull(countryName);
  return j;
}

std::string VpnConfig::toString() const {
  return "VpnConfig(name: " + show(name) + ", username: " + show(username) +
         ", password: " + (password ? "<hidden>" : "null") + ", config: " +
         (config ? "<" + std::to_string(config->size()) + " characters>" : "null") + ", serverId: " + show(serverId) +
         ", serverAlias: " + show(serverAlias) + ", countryName: " + show(countryName) + ")";
}

}  // namespace nelvo
