/*
 * Reads a takeover profile from JSON: a bad id or connected flag gives none, a missing name or
 * username an empty text.
 */
#include "core/models/takeover_profile.h"

#include "platform/io/json_read.h"

namespace nelvo {

std::optional<TakeoverProfile> TakeoverProfile::tryParse(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = ModelJson::strictInt(ModelJson::member(value, "id"));
  if (!id) return std::nullopt;
  TakeoverProfile p;
  p.id = *id;
  p.name = ModelJson::textOf(value, "name").value_or("");
  p.username = ModelJson::textOf(value, "username").value_or("");
  const auto& connected = ModelJson::member(value, "is_connected");
  // Absent leaves the default false; 1 or "true" refuses the profile.
  if (!connected.is_null()) {
    if (!connected.is_boolean()) return std::nullopt;
    p.isConnected = connected.get<bool>();
  }
  return p;
}

}  // namespace nelvo
