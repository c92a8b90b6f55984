#pragma once
// The engine's stage words turned into a stage (and the reason of a failure)
// where they arrive, and the tests the state machine makes on the stage.
#include <optional>
#include <string>
#include <string_view>

#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

class VpnPlatformStage {
 public:
  // Trimmed; blank gives "disconnected"; "error:<reason>" gives "error" with
  // the reason ("tunnel_failure" when empty), or "reconnect" for
  // "session_expired"; a known stage in any case gives that stage; anything
  // else is an unknown stage whose text is kept trimmed with its case.
  static VpnPlatformStage parse(std::string_view raw);
  // A stage the engine did not word itself (a fake engine, a state query).
  static VpnPlatformStage of(VpnStage stage);

  VpnStage stage() const { return stage_; }
  // The normalised word: the stage's word, or the kept text of an unknown one.
  const std::string& text() const { return text_; }
  // The words as the engine sent them.
  const std::string& raw() const { return raw_; }
  const std::optional<std::string>& reason() const { return reason_; }
  // The user-facing failure detail of the reason, or none.
  std::optional<std::string> errorDetail() const;

  static bool isSoftReconnectStage(VpnStage stage);
  static bool isSessionAlive(VpnStage stage);
  static bool isHardTerminalFailure(const std::optional<std::string>& reason);
  static bool looksLikeHardTerminalFailureMessage(const std::optional<std::string>& message);

  bool operator==(const VpnPlatformStage&) const = default;

 private:
  VpnPlatformStage(VpnStage stage, std::string text, std::string raw, std::optional<std::string> reason)
      : stage_(stage), text_(std::move(text)), raw_(std::move(raw)), reason_(std::move(reason)) {}
  VpnStage stage_;
  std::string text_;
  std::string raw_;
  std::optional<std::string> reason_;
};

}  // namespace nelvo
