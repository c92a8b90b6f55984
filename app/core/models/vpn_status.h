#pragma once
// The traffic record of a running tunnel (what vpnStatusStream carries).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/model.h"

namespace nelvo {

struct VpnStatus : Model {
  VpnStatus() = default;
  VpnStatus(std::optional<std::string> duration, std::optional<std::string> lastPacketReceive,
            std::optional<std::string> byteIn, std::optional<std::string> byteOut)
      : duration(std::move(duration)),
        last_packet_receive(std::move(lastPacketReceive)),
        byte_in(std::move(byteIn)),
        byte_out(std::move(byteOut)) {}

  // Left empty by the Linux engine.
  std::optional<std::string> duration;
  // Epoch milliseconds as decimal text; only while the engine is "connected".
  std::optional<std::string> last_packet_receive;
  // Bytes received / sent since the connection started, as decimal text.
  std::optional<std::string> byte_in;
  std::optional<std::string> byte_out;

  // "duration", "last_packet_receive", "byte_in", "byte_out" in this order,
  // absent values as null.
  nlohmann::ordered_json toJson() const override;
  static VpnStatus fromJson(const nlohmann::json& json);
  bool operator==(const VpnStatus&) const = default;
};

// One value of the status stream: a traffic record, nothing (the first value
// of a stream made before the engine existed), or a user-facing error text
// (the stream's error channel).
struct VpnStatusUpdate {
  std::optional<VpnStatus> status;
  std::optional<std::string> error;

  static VpnStatusUpdate ofStatus(VpnStatus s) { return VpnStatusUpdate{std::move(s), std::nullopt}; }
  static VpnStatusUpdate ofError(std::string text) { return VpnStatusUpdate{std::nullopt, std::move(text)}; }
  static VpnStatusUpdate empty() { return VpnStatusUpdate{}; }
  bool isError() const { return error.has_value(); }
};

}  // namespace nelvo
