/*
 * Converts a traffic record to JSON and back. Writing keeps absent values as null and reading
 * turns null into an absent value, so a record survives the round trip.
 */
#include "core/models/vpn_status.h"

namespace nelvo {

namespace {
nlohmann::ordered_json jsonOrNull(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
// A missing key, a value that is not a text (the number 42, null) and a `j` that is not an object
// all read as absent instead of throwing.
std::optional<std::string> read(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

nlohmann::ordered_json VpnStatus::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["duration"] = jsonOrNull(duration);
  j["last_packet_receive"] = jsonOrNull(last_packet_receive);
  j["byte_in"] = jsonOrNull(byte_in);
  j["byte_out"] = jsonOrNull(byte_out);
  return j;
}

VpnStatus VpnStatus::fromJson(const nlohmann::json& json) {
  return VpnStatus{read(json, "duration"), read(json, "last_packet_receive"), read(json, "byte_in"),
                   read(json, "byte_out")};
}

}  // namespace nelvo
