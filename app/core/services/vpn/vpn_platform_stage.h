#pragma once
// The engine's stage strings, normalised, and the tests the state machine
// makes on them.
#include <optional>
#include <string>
#include <string_view>

namespace nelvo {

class VpnPlatformStage {
 public:
  // The twelve known stages, in the order the controller lists them.
  static const char* const kKnownStages[12];
  static bool isKnownStage(std::string_view stage);

  // Trimmed; blank gives "disconnected"; "error:<reason>" gives "error" with
  // the reason ("tunnel_failure" when empty), or "reconnect" for
  // "session_expired"; a known stage in any case gives that stage; anything
  // else is kept as trimmed text with its case.
  static VpnPlatformStage parse(std::string_view raw);

  const std::string& stage() const { return stage_; }
  const std::optional<std::string>& reason() const { return reason_; }
  // The user-facing failure detail of the reason, or none.
  std::optional<std::string> errorDetail() const;

  static bool isSoftReconnectStage(std::string_view raw);
  static bool isSessionAlive(std::string_view raw);
  static bool isHardTerminalFailure(const std::optional<std::string>& reason);
  static bool looksLikeHardTerminalFailureMessage(const std::optional<std::string>& message);

  bool operator==(const VpnPlatformStage&) const = default;

 private:
  VpnPlatformStage(std::string stage, std::optional<std::string> reason)
      : stage_(std::move(stage)), reason_(std::move(reason)) {}
  std::string stage_;
  std::optional<std::string> reason_;
};

}  // namespace nelvo
