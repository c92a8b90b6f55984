#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/takeover_profile.h"

namespace nelvo {

// What a "profile already connected" refusal tells about the account's
// profiles: the busy one, the others and the slot counts.
struct ProfileTakeoverContext {
  std::optional<std::int64_t> profileId;
  std::int64_t activeSessionsCount = 0;
  std::vector<TakeoverProfile> availableProfiles;
  bool canCreateProfile = false;
  std::optional<std::int64_t> usedSlots;
  std::optional<std::int64_t> maxVpnAccounts;

  // None unless the object holds "available_profiles", "active_sessions_count"
  // or "can_create_profile".
  static std::optional<ProfileTakeoverContext> tryParse(const nlohmann::json& value);
};

}  // namespace nelvo
