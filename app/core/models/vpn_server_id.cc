#include "core/models/vpn_server_id.h"

#include <cmath>
#include <stdexcept>

#include "platform/io/json_read.h"
#include "platform/io/http_client.h"

namespace nelvo {

std::string VpnServerId::parse(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_number_integer()) return ModelJson::textForm(value);
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d)) return std::to_string(static_cast<long long>(std::trunc(d)));
  }
  return ModelJson::trim(ModelJson::textForm(value));
}

std::string VpnServerId::parse(const std::string& value) { return ModelJson::trim(value); }

std::string VpnServerId::configApiPath(const std::string& serverId) {
  std::string id = parse(serverId);
  if (id.empty()) throw std::invalid_argument("Invalid argument (serverId): must not be empty");
  return "/vpn/servers/" + platform::HttpClient::percentEncode(id) + "/config";
}

}  // namespace nelvo
