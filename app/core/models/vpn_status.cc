#include "core/models/vpn_status.h"

namespace nelvo {

namespace {
nlohmann::json orNull(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
std::optional<std::string> read(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::string show(const std::optional<std::string>& v) { return v ? *v : "null"; }
}  // namespace

nlohmann::json VpnStatus::toJson() const {
  return {{"duration", orNull(duration)},
          {"last_packet_receive", orNull(last_packet_receive)},
          {"byte_in", orNull(byte_in)},
          {"byte_out", orNull(byte_out)}};
}

VpnStatus VpnStatus::fromJson(const nlohmann::json& json) {
  return VpnStatus{read(json, "duration"), read(json, "last_packet_receive"), read(json, "byte_in"),
                   read(json, "byte_out")};
}

std::string VpnStatus::toString() const {
  return "VpnStatus(duration: " + show(duration) + ", last_packet_receive: " + show(last_packet_receive) +
         ", byte_in: " + show(byte_in) + ", byte_out: " + show(byte_out) + ")";
}

}  // namespace nelvo
