#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/profile_takeover_context.h"

namespace nelvo {

enum class VpnAuthFailureReason {
  invalidCredentials,
  profileNotReady,
  profileAlreadyConnected,
  accountSuspended,
  accountExpired,
  unknown,
};
enum class VpnAuthFailureAction { none, contactSupport, switchProfile };

// "profileAlreadyConnected" etc. (the value name, as log lines show it).
std::string vpnAuthFailureReasonName(VpnAuthFailureReason reason);

// A refusal of a VPN authentication or session exchange by the service.
struct VpnAuthFailure {
  VpnAuthFailureReason reason = VpnAuthFailureReason::unknown;
  VpnAuthFailureAction action = VpnAuthFailureAction::none;
  std::string message;
  std::optional<ProfileTakeoverContext> takeoverContext;

  bool shouldNotRetry() const;

  // The service code (upper-cased, "-" as "_") -> reason; unknown otherwise.
  static VpnAuthFailureReason reasonFromCode(const std::string& code);
  static std::string defaultMessage(VpnAuthFailureReason reason);
  static VpnAuthFailureAction defaultAction(VpnAuthFailureReason reason);
  // The refusal in "data"."failure_reason" (else "data"."entitlement_denial_code"); none without one.
  static std::optional<VpnAuthFailure> tryParse(const nlohmann::json& answer);
  // tryParse's refusal, else reason unknown with the trimmed message or "Authentication failed".
  static VpnAuthFailure resolveAuthFailure(const nlohmann::json& answer,
                                           const std::optional<std::string>& message);
};

}  // namespace nelvo
