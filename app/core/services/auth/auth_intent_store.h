#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"

namespace nelvo {

// An action a signed-out user started, to resume after sign-in.
struct ActionIntent {
  std::string type;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  nlohmann::ordered_json toJson() const;
};

class AuthIntentStore {
 public:
  static platform::Task<void> save(ActionIntent intent);
  static platform::Task<std::optional<ActionIntent>> peek();
  static platform::Task<std::optional<ActionIntent>> take();
  static platform::Task<void> clear();
};

}  // namespace nelvo
