/*
 * Checks how a correlation id is found in a response body and which VPN auth codes count as
 * expected failures.
 */
#include <gtest/gtest.h>

#include "core/http/api_correlation_logger.h"

namespace nelvo {

namespace {

TEST(ApiCorrelationLoggerTest, IdsAndExpectedFailures) {
  EXPECT_EQ(ApiCorrelationLogger::extractCorrelationId({{"correlation_id", " abc "}}), "abc");
  // An empty top-level id counts as missing, so the search goes on into data, where the number 42
  // comes back as text.
  EXPECT_EQ(ApiCorrelationLogger::extractCorrelationId({{"correlation_id", ""}, {"data", {{"correlation_id", 42}}}}),
            "42");
  EXPECT_EQ(ApiCorrelationLogger::extractCorrelationId({{"data", "x"}}), std::nullopt);
  EXPECT_TRUE(ApiCorrelationLogger::isExpectedVpnAuthFailure(std::string("profileNotReady")));
  EXPECT_FALSE(ApiCorrelationLogger::isExpectedVpnAuthFailure(std::nullopt));
  EXPECT_FALSE(ApiCorrelationLogger::isExpectedVpnAuthFailure(std::string("unknown")));
}

}  // namespace

}  // namespace nelvo
