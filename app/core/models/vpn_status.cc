#include "core/models/vpn_status.h"

namespace nelvo {

namespace {
nlohmann::json jsonOrNull(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
std::optional<std::string> read(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::string showStatus(const std::optional<std::string>& v) { return v ? *v : "null"; }
}  // namespace

nlohmann::json VpnStatus::toJson() const {
  return {{"duration", jsonOrNull(duration)},
          {"last_packet_receive", jsonOrNull(last_packet_receive)},
          {"byte_in", jsonOrNull(byte_in)},
          {"byte_out", jsonOrNull(byte_out)}};
}

VpnStatus VpnStatus::fromJson(const nlohmann::json& json) {
  return VpnStatus{read(json, "duration"), read(json, "last_packet_receive"), read(json, "byte_in"),
                   read(json, "byte_out")};
}

std::string VpnStatus::toString() const {
  return "VpnStatus(duration: " + showStatus(duration) + ", last_packet_receive: " + showStatus(last_packet_receive) +
         ", byte_in: " + showStatus(byte_in) + ", byte_out: " + showStatus(byte_out) + ")";
}

}  // namespace nelvo
