/*
 * Turns the service's answer to a VPN login into a VpnAuthFailure. tryParse takes a code from the
 * answer's "data", reasonFromCode maps it to a reason, and that reason then supplies the action
 * and the message the answer does not give. resolveAuthFailure wraps tryParse for callers that
 * need a failure whatever the answer holds. The functions share no state, so they can be called in
 * any order.
 */
#include "core/models/vpn_auth_failure.h"

#include <algorithm>

#include "platform/io/json_read.h"

namespace nelvo {

std::string vpnAuthFailureReasonName(VpnAuthFailureReason reason) {
  switch (reason) {
    case VpnAuthFailureReason::invalidCredentials: return "invalidCredentials";
    case VpnAuthFailureReason::profileNotReady: return "profileNotReady";
    case VpnAuthFailureReason::profileAlreadyConnected: return "profileAlreadyConnected";
    case VpnAuthFailureReason::accountSuspended: return "accountSuspended";
    case VpnAuthFailureReason::accountExpired: return "accountExpired";
    case VpnAuthFailureReason::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns on unhandled enumerators can point here when one is added.
  return "unknown";
}

bool VpnAuthFailure::shouldNotRetry() const {
  return reason == VpnAuthFailureReason::accountSuspended || reason == VpnAuthFailureReason::accountExpired;
}

VpnAuthFailureReason VpnAuthFailure::reasonFromCode(const std::string& raw) {
  std::string code = ModelJson::upper(ModelJson::trim(raw));
  // Runs on the trimmed, upper-cased text, so " account-expired " is compared as
  // "ACCOUNT_EXPIRED".
  std::replace(code.begin(), code.end(), '-', '_');
  if (code == "INVALID_CREDENTIALS" || code == "PROFILE_NOT_FOUND") return VpnAuthFailureReason::invalidCredentials;
  if (code == "PROVISION_PENDING" || code == "VPN_PROFILE_PENDING" || code == "NO_PRIMARY_PROFILE" ||
      code == "PROFILE_NOT_READY") {
    return VpnAuthFailureReason::profileNotReady;
  }
  if (code == "PROFILE_ALREADY_CONNECTED") return VpnAuthFailureReason::profileAlreadyConnected;
  if (code == "ACCOUNT_SUSPENDED") return VpnAuthFailureReason::accountSuspended;
  if (code == "ACCOUNT_EXPIRED") return VpnAuthFailureReason::accountExpired;
  return VpnAuthFailureReason::unknown;
}

std::string VpnAuthFailure::defaultMessage(VpnAuthFailureReason reason) {
  switch (reason) {
    case VpnAuthFailureReason::invalidCredentials: return "Invalid credentials";
    case VpnAuthFailureReason::profileNotReady: return "VPN profile is still being set up";
    case VpnAuthFailureReason::profileAlreadyConnected: return "This profile is already connected on another device";
    case VpnAuthFailureReason::accountSuspended: return "Account suspended";
    case VpnAuthFailureReason::accountExpired: return "VPN access has expired";
    case VpnAuthFailureReason::unknown: return "Authentication failed";
  }
  return "Authentication failed";
}

// The default branch covers invalidCredentials, profileNotReady and unknown, as well as a reason
// added later.
VpnAuthFailureAction VpnAuthFailure::defaultAction(VpnAuthFailureReason reason) {
  switch (reason) {
    case VpnAuthFailureReason::profileAlreadyConnected: return VpnAuthFailureAction::switchProfile;
    case VpnAuthFailureReason::accountSuspended:
    case VpnAuthFailureReason::accountExpired: return VpnAuthFailureAction::contactSupport;
    default: return VpnAuthFailureAction::none;
  }
}

std::optional<VpnAuthFailure> VpnAuthFailure::tryParse(const nlohmann::json& answer) {
  const auto& data = ModelJson::member(answer, "data");
  if (!data.is_object()) return std::nullopt;
  std::string code = ModelJson::trim(ModelJson::textOf(data, "failure_reason").value_or(""));
  // A blank failure_reason counts as absent, so the denial code still gets its turn.
  if (code.empty()) code = ModelJson::trim(ModelJson::textOf(data, "entitlement_denial_code").value_or(""));
  if (code.empty()) return std::nullopt;
  VpnAuthFailure f;
  f.reason = reasonFromCode(code);
  std::string action = ModelJson::lower(ModelJson::textOf(data, "action").value_or(""));
  if (action == "contact_support") {
    f.action = VpnAuthFailureAction::contactSupport;
  } else if (action == "switch_profile") {
    f.action = VpnAuthFailureAction::switchProfile;
  } else {
    // Any other action text, or none, leaves the choice to the reason: ACCOUNT_SUSPENDED without
    // an action gives contactSupport.
    f.action = defaultAction(f.reason);
  }
  std::optional<std::string> message = ModelJson::textOf(answer, "message");
  // The search moves on only while textOf yields nothing. A text that trims to empty ends it and
  // is replaced by the reason's default message.
  if (!message) message = ModelJson::textOf(data, "message");
  if (!message) message = ModelJson::textOf(data, "entitlement_denial_message");
  std::string text = ModelJson::trim(message.value_or(""));
  f.message = text.empty() ? defaultMessage(f.reason) : text;
  // Depends on the reason set above; for other reasons the takeover context stays empty.
  if (f.reason == VpnAuthFailureReason::profileAlreadyConnected) f.takeoverContext = ProfileTakeoverContext::tryParse(data);
  return f;
}

VpnAuthFailure VpnAuthFailure::resolveAuthFailure(const nlohmann::json& answer,
                                                  const std::optional<std::string>& message) {
  // A parsed refusal wins and the message argument is then ignored. Otherwise reason and action
  // keep the struct's defaults, unknown and none.
  if (auto parsed = tryParse(answer)) return *parsed;
  VpnAuthFailure f;
  std::string text = ModelJson::trim(message.value_or(""));
  f.message = text.empty() ? "Authentication failed" : text;
  return f;
}

}  // namespace nelvo
