/*
 * Recognises and reads the profile details of a refusal, giving none when the value does not look
 * like one. Single malformed fields do not reject the whole.
 */
#include "core/models/profile_takeover_context.h"

#include "platform/io/json_read.h"

namespace nelvo {

std::optional<ProfileTakeoverContext> ProfileTakeoverContext::tryParse(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  // The presence of one key is enough, even with a null value; its kind is judged below.
  if (!value.contains("available_profiles") && !value.contains("active_sessions_count") &&
      !value.contains("can_create_profile")) {
    return std::nullopt;
  }
  ProfileTakeoverContext c;
  c.profileId = ModelJson::strictInt(ModelJson::member(value, "profile_id"));
  // The count falls back to 0, while the id and slot numbers stay absent so that unknown is not
  // mistaken for zero.
  c.activeSessionsCount = ModelJson::strictInt(ModelJson::member(value, "active_sessions_count")).value_or(0);
  const auto& list = ModelJson::member(value, "available_profiles");
  if (list.is_array()) {
    for (const auto& item : list) {
      // Entries that `TakeoverProfile` cannot read are left out.
      if (auto p = TakeoverProfile::tryParse(item)) c.availableProfiles.push_back(*p);
    }
  }
  const auto& canCreate = ModelJson::member(value, "can_create_profile");
  c.canCreateProfile = canCreate.is_boolean() && canCreate.get<bool>();
  c.usedSlots = ModelJson::strictInt(ModelJson::member(value, "used_slots"));
  c.maxVpnAccounts = ModelJson::strictInt(ModelJson::member(value, "max_vpn_accounts"));
  return c;
}

}  // namespace nelvo
