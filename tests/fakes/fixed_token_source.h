#pragma once
// An account whose bearer token is whatever the test sets (none: signed out).
#include <optional>
#include <string>
#include <utility>

#include "core/http/sanctum_api_client.h"

namespace nelvo::test {

class FixedTokenSource : public AccountTokenSource {
 public:
  explicit FixedTokenSource(std::optional<std::string> token = std::nullopt) : token(std::move(token)) {}
  std::optional<std::string> currentToken() const override { return token; }
  platform::Task<void> initialize() override {
    ++initializeCalls;
    co_return;
  }

  std::optional<std::string> token;
  int initializeCalls = 0;
};

}  // namespace nelvo::test
