#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"

namespace nelvo {

namespace platform {
class Preferences;
}

// An action a signed-out user started, to resume after sign-in.
struct ActionIntent {
  std::string type;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  nlohmann::ordered_json toJson() const;
};

// The one pending intent, kept in the preference store.
class AuthIntentStore {
 public:
  explicit AuthIntentStore(platform::Preferences& preferences) : prefs_(preferences) {}

  platform::Task<void> save(ActionIntent intent);
  platform::Task<std::optional<ActionIntent>> peek();
  platform::Task<std::optional<ActionIntent>> take();
  platform::Task<void> clear();

 private:
  platform::Preferences& prefs_;
};

}  // namespace nelvo
