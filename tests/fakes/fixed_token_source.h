#pragma once
// An account whose bearer token is whatever the test sets (none: signed out).
// With `restoresTo` set, initialize() replaces the token with it, as reading a
// saved session back would.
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
    if (restoresTo) token = *restoresTo;
    co_return;
  }

  std::optional<std::string> token;
  std::optional<std::optional<std::string>> restoresTo;
  int initializeCalls = 0;
};

}  // namespace nelvo::test
