#pragma once
#include <optional>
#include <string>

namespace nelvo {

// Who a session belongs to: the account owner or a shared VPN profile.
enum class SessionIdentityKind { accountOwner, sharedProfile, unknown };
// "account_owner" / "shared_profile" (trimmed, any case); anything else unknown.
SessionIdentityKind parseSessionIdentityKind(const std::optional<std::string>& text);

}  // namespace nelvo
