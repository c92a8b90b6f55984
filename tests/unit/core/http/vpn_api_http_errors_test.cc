/*
 * Checks how an HTTP status and an optional body code are turned into one error code.
 */
#include <gtest/gtest.h>

#include "core/http/vpn_api_http_errors.h"

namespace nelvo {

namespace {

TEST(VpnApiHttpErrorsTest, StatusAndBodyCodeTable) {
  struct Case {
    int status;
    std::optional<std::string> body;
    // The body code is trimmed and, as in the 422 row, lower-cased. For 404 the status wins over
    // the body; a blank or absent body falls back to the status.
    std::string expected;
  } cases[] = {
      {404, std::string("anything"), "not_found"},
      {422, std::string("  SANCTUM_REQUIRED "), "sanctum_required"},
      {422, std::string(" profile_limit "), "profile_limit"},
      {418, std::nullopt, "request_failed"},
      {403, std::nullopt, "sanctum_required"},
      {401, std::string("  "), "not_authenticated"},
      {500, std::nullopt, "server_error"},
      {503, std::string("maintenance"), "maintenance"},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnApiHttpErrors::codeFromStatus(c.status, c.body), c.expected) << c.status;
}

}  // namespace

}  // namespace nelvo
