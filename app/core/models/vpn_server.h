#pragma once
// One row of the server catalogue as the service sends it, and the form the
// server list cache stores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/shared_text.h"

namespace nelvo {

namespace platform {
class FlatJsonObject;
}

// Texts most rows repeat (place, flag, protocol, status, dates...) are held
// once and shared between rows; a catalogue of thousands of servers keeps one
// copy of each.
struct VpnServer {
  std::string id;
  std::string name;
  SharedText country;
  OptionalText city;
  SharedText flag = "\xF0\x9F\x8C\x8D";  // globe
  OptionalText flagUrl;
  std::string alias;
  bool isActive = true;
  std::optional<std::int64_t> pingMs;
  SharedText type = "standard";
  std::optional<std::string> hostname;
  std::optional<std::string> ipAddress;
  OptionalText countryCode;
  std::optional<std::int64_t> port;
  OptionalText protocol;
  OptionalText loadPercentage;
  OptionalText loadStatus;
  OptionalText statusColor;
  std::optional<std::int64_t> maxConnections;
  std::optional<std::int64_t> currentConnections;
  std::optional<SharedTextList> features;
  OptionalText configVersion;
  OptionalText configUpdatedAt;
  OptionalText audience;
  std::optional<bool> healthOk;
  OptionalText source;

  bool operator==(const VpnServer&) const = default;

  // Reads one catalogue entry. Throws std::invalid_argument when `json` is not
  // an object or "features" is not a list of texts.
  static VpnServer fromJson(const nlohmann::json& json);
  // The same, from an entry read flat out of the catalogue's answer.
  static VpnServer fromFields(const platform::FlatJsonObject& fields);
  // Keys in a fixed order; fromJson of the result gives an equal row (an
  // empty alias is written with an empty "stable_key" beside it so that it
  // does not read back as the host name).
  nlohmann::ordered_json toJson() const;

  VpnServer copyWith(std::optional<std::string> newAudience = std::nullopt,
                     std::optional<bool> newIsActive = std::nullopt) const;
  // `audience`, else "production"; trimmed, lower case.
  std::string normalizedAudience() const;
  std::optional<std::string> effectiveFlagUrl() const;

  // The flag emoji of the countries the service runs servers in; the globe otherwise.
  static std::string flagEmojiFor(const std::optional<std::string>& countryCode);
  // "partner" for a stable key of a partner catalogue ("partner|", "nelvo|",
  // "dromask|", any case), none otherwise.
  static std::optional<std::string> inferSourceFromStableKey(const std::optional<std::string>& key);
};

}  // namespace nelvo
