#pragma once
// A push message as the push platform hands it over: an optional visible
// notification block and the data map. No push service reaches this desktop
// system; the type exists so that the push handlers can be exercised.
#include <map>
#include <optional>
#include <string>

namespace nelvo {

struct RemoteNotification {
  std::optional<std::string> title;
  std::optional<std::string> body;
};

struct RemoteMessage {
  std::optional<RemoteNotification> notification;
  std::map<std::string, std::string> data;

  // The data value under `key`, "" when absent.
  std::string dataText(const std::string& key) const {
    auto it = data.find(key);
    return it == data.end() ? std::string() : it->second;
  }
};

}  // namespace nelvo
