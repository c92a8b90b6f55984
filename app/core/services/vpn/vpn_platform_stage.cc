/*
 * Translates the engine's raw stage text into a VpnStage with an optional failure reason, and
 * answers questions about the result. parse normalises case and spacing while keeping the raw
 * text; errorDetail turns the reason into a message for the user. The static predicates sort
 * stages into live or reconnecting ones and failures into terminal or not, by reason code or by
 * message text.
 */
#include "core/services/vpn/vpn_platform_stage.h"

#include <algorithm>

#include "core/utils/text_utils.h"

namespace nelvo {

VpnPlatformStage VpnPlatformStage::parse(std::string_view raw) {
  const std::string trimmed = text::trim(raw);
  if (trimmed.empty()) {
    return VpnPlatformStage(VpnStage::disconnected, vpnStageWord(VpnStage::disconnected), std::string(raw),
                            std::nullopt);
  }
  const std::string lowered = text::lower(trimmed);
  constexpr std::string_view kErrorPrefix = "error:";
  if (lowered.rfind(kErrorPrefix, 0) == 0) {
    // The reason is cut from the lowered text, so the comparisons here and in errorDetail need
    // just lower-case codes. "ERROR: Auth_Failed" gives auth_failed.
    std::string reason = text::trim(std::string_view(lowered).substr(kErrorPrefix.size()));
    if (reason.empty()) reason = "tunnel_failure";
    // An expired session is mapped to reconnect, not error, and errorDetail gives no message for
    // it, though the reason itself is kept.
    const VpnStage stage = reason == "session_expired" ? VpnStage::reconnect : VpnStage::error;
    return VpnPlatformStage(stage, vpnStageWord(stage), std::string(raw), std::move(reason));
  }
  if (const auto known = vpnStageFromWord(lowered))
    return VpnPlatformStage(*known, lowered, std::string(raw), std::nullopt);
  // Unrecognised text keeps its own capitals as the word, unlike a known stage, which is stored in
  // lower case.
  return VpnPlatformStage(VpnStage::unknown, trimmed, std::string(raw), std::nullopt);
}

VpnPlatformStage VpnPlatformStage::of(VpnStage stage) {
  return VpnPlatformStage(stage, vpnStageWord(stage), vpnStageWord(stage), std::nullopt);
}

std::optional<std::string> VpnPlatformStage::errorDetail() const {
  if (!reason_ || reason_->empty()) return std::nullopt;
  const std::string& r = *reason_;
  if (r == "need_credentials" || r == "missing_credentials") return "VPN authentication failed: missing credentials";
  if (r == "missing_binary") return "OpenVPN native binary unresolved";
  if (r == "auth_failed") return "VPN authentication failed";
  if (r == "session_expired") return std::nullopt;
  if (r == "config_parse") return "OpenVPN configuration error";
  if (r == "profile_check") return "OpenVPN profile check failed";
  if (r == "tunnel_failure") return "OpenVPN tunnel failure";
  // Only a plain word reaches the user's screen: the reason is engine text.
  std::string word;
  // Other characters are dropped, not replaced: the reason "tls-timeout 5" becomes "tlstimeout5".
  for (char c : r)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') word += c;
  if (word.empty()) return "OpenVPN reported an error";
  return "OpenVPN error: " + word;
}

bool VpnPlatformStage::isSoftReconnectStage(VpnStage stage) {
  switch (stage) {
    case VpnStage::reconnect:
    case VpnStage::connecting:
    case VpnStage::waitConnection:
    case VpnStage::authenticating: return true;
    default: return false;
  }
}

bool VpnPlatformStage::isSessionAlive(VpnStage stage) {
  // Disconnected, error and unknown stages all come out as false.
  return isSoftReconnectStage(stage) || stage == VpnStage::connected || stage == VpnStage::prepare ||
         stage == VpnStage::paused;
}

bool VpnPlatformStage::isHardTerminalFailure(const std::optional<std::string>& reason) {
  if (!reason) return false;
  const std::string r = text::lower(text::trimView(*reason));
  // Reasons outside this list, tunnel_failure among them, are not terminal.
  return r == "auth_failed" || r == "need_credentials" || r == "missing_credentials" || r == "config_parse" ||
         r == "profile_check" || r == "missing_binary";
}

bool VpnPlatformStage::looksLikeHardTerminalFailureMessage(const std::optional<std::string>& message) {
  if (!message || text::trimView(*message).empty()) return false;
  const std::string m = text::lower(*message);
  // The phrases must be lower case, because the message is lowered first. Several match the
  // wording of errorDetail, such as "OpenVPN profile check failed", so rewording a message there
  // can change the answer here.
  static const char* const kPhrases[] = {"authentication failed",
                                         "auth_failed",
                                         "missing credentials",
                                         "configuration error",
                                         "failed to get server configuration",
                                         "profile check failed",
                                         "native binary unresolved",
                                         "server unreachable",
                                         "connection timeout"};
  return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                     [&m](const char* p) { return m.find(p) != std::string::npos; });
}

}  // namespace nelvo
