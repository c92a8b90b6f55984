#include "core/models/vpn_config.h"

namespace nelvo {

namespace {
std::string show(const std::optional<std::string>& v) { return v ? *v : "null"; }
}  // namespace

std::string VpnConfig::toString() const {
  return "VpnConfig(name: " + show(name) + ", username: " + show(username) +
         ", password: " + (password ? "<hidden>" : "null") + ", config: " +
         (config ? "<" + std::to_string(config->size()) + " characters>" : "null") + ", serverId: " + show(serverId) +
         ", serverAlias: " + show(serverAlias) + ", countryName: " + show(countryName) + ")";
}

}  // namespace nelvo
