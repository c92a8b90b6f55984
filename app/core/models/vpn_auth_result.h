#pragma once
#include <optional>
#include <string>

#include "core/http/api_error.h"
#include "core/models/vpn_auth_failure.h"
#include "core/models/vpn_profile_context.h"

namespace nelvo {

// The outcome of one VPN authentication attempt of the connection layer.
struct VpnAuthResult {
  bool success = false;
  std::optional<VpnAuthFailure> failure;
  std::optional<std::string> message;
  std::optional<VpnProfileContext> profileContext;
  // Why the call behind it failed, when it did.
  std::optional<ApiError> error;

  bool isProvisionPending() const {
    return failure && failure->reason == VpnAuthFailureReason::profileNotReady;
  }
};

}  // namespace nelvo
