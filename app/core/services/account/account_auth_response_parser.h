#pragma once
// Reading the failure fields of the account answers from the raw body.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error_handling/user_facing_errors.h"

namespace nelvo {

class AccountAuthResponseParser {
 public:
  // "message", else "Request failed".
  static std::string extractMessage(const std::string& body);
  // "error_code", else "error"; only text counts.
  static std::optional<std::string> extractErrorCode(const std::string& body);
  static std::optional<ValidationErrors> extractValidationErrors(const std::string& body);
  static std::vector<std::string> extractUsernameSuggestions(const std::string& body);
  // Text forms, empty texts dropped.
  static std::vector<std::string> stringList(const nlohmann::json& value);
  // Text forms, nothing dropped.
  static std::vector<std::string> parseNextSteps(const nlohmann::json& value);
};

}  // namespace nelvo
