#include "core/models/vpn_server_id.h"

#include <cmath>
#include <stdexcept>

#include "platform/io/json_read.h"
#include "platform/io/http_client.h"

namespace nelvo {

namespace {

// -2^63 and 2^63 are exact doubles; a whole double in [-2^63, 2^63) converts
// to a 64-bit integer without loss.
constexpr double kMinInt64 = -9223372036854775808.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

std::string VpnServerId::parse(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_number_integer()) return ModelJson::textForm(value);
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Not a number JSON text can hold; no id rather than the text "null".
    if (!std::isfinite(d)) return "";
    if (d >= kMinInt64 && d < kTwoTo63 && std::trunc(d) == d) return std::to_string(static_cast<long long>(d));
    // Out of range or not whole: the shortest text that reads back as the
    // same number, so distinct numbers keep distinct ids.
    return value.dump();
  }
  return ModelJson::trim(ModelJson::textForm(value));
}

std::string VpnServerId::parse(const std::string& value) { return ModelJson::trim(value); }

std::string VpnServerId::resolveFromDynamic(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_object()) {
    auto id = value.find("id");
    return id == value.end() ? "" : parse(*id);
  }
  if (value.is_string()) return parse(value.get<std::string>());
  return "";
}

bool VpnServerId::isLegacyNumeric(const std::string& serverId) {
  const std::string id = parse(serverId);
  if (id.empty()) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string VpnServerId::configPathSegment(const std::string& serverId) {
  const std::string id = parse(serverId);
  if (id.empty()) throw std::invalid_argument("Invalid argument (serverId): must not be empty");
  // "." and ".." cannot be one segment of a URL in any spelling: URL parsers
  // (GLib's included) decode "%2E" before they remove dot segments, so
  // "/vpn/servers/%2E%2E/config" is sent as "/vpn/config", with the account
  // bearer on it. No server id of the service looks like this.
  if (id == "." || id == "..") throw std::invalid_argument("Invalid argument (serverId): must not be a dot segment");
  return platform::HttpClient::percentEncode(id);
}

std::string VpnServerId::configApiPath(const std::string& serverId) {
  return "/vpn/servers/" + configPathSegment(serverId) + "/config";
}

}  // namespace nelvo
