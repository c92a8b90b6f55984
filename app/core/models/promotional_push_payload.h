#pragma once
// What a promotional push or its tapped notification carries. Texts are
// trimmed; optional fields are absent when empty.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/remote_message.h"

namespace nelvo {

struct PromotionalPushPayload {
  std::string title;
  std::string body;
  std::optional<std::string> campaignId;
  std::optional<std::string> deepLink;
  std::optional<std::string> correlationId;

  bool isValid() const { return !title.empty() && !body.empty(); }
  // {"type": "promotional", "title", "body"} and each optional field present.
  std::map<std::string, std::string> toJson() const;

  // The payload text of a tapped notification. Anything that is not a JSON
  // object of type "promotional" gives the empty payload.
  static PromotionalPushPayload fromNotificationPayload(const std::string& text);
  // The notification block's texts first, the data's after them.
  static PromotionalPushPayload fromRemoteMessage(const RemoteMessage& message);
};

}  // namespace nelvo
