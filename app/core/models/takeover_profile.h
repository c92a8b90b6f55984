#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

// A VPN profile of the account offered for a takeover when the asked-for
// profile is already connected elsewhere.
struct TakeoverProfile {
  std::int64_t id = 0;
  std::string name;
  std::string username;
  bool isConnected = false;

  // None when `value` is not an object, "id" is neither an integer nor a
  // decimal text, or "is_connected" is present and not a flag.
  static std::optional<TakeoverProfile> tryParse(const nlohmann::json& value);
  bool operator==(const TakeoverProfile&) const = default;
};

}  // namespace nelvo
