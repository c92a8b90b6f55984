/*
 * Feeds failed account replies as raw text to the parser's extractors and checks what comes back
 * when fields are absent, empty or of the wrong type.
 */
#include <gtest/gtest.h>

#include "core/services/account/account_auth_response_parser.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

TEST(AccountAuthResponseParserTest, FailureFields) {
  // A textual error beats the numeric error_code, and the number alone yields no code.
  EXPECT_EQ(AccountAuthResponseParser::extractErrorCode(R"({"error_code":5,"error":"text"})"), "text");
  EXPECT_FALSE(AccountAuthResponseParser::extractErrorCode(R"({"error_code":5})"));
  EXPECT_EQ(AccountAuthResponseParser::extractMessage(R"({"error":"x"})"), "Request failed");
  EXPECT_EQ(AccountAuthResponseParser::extractMessage("<html>"), "Request failed");
  // Non-string entries are turned into text, so 1 becomes "1".
  auto errors = AccountAuthResponseParser::extractValidationErrors(R"({"errors":{"email":["bad",1]}})");
  ASSERT_TRUE(errors);
  EXPECT_EQ(errors->at(0).second, (std::vector<std::string>{"bad", "1"}));
  EXPECT_FALSE(AccountAuthResponseParser::extractValidationErrors(R"({"errors":{"email":"bad"}})"));
  // An empty top-level list falls through to data.suggestions, where the blank entry is dropped.
  EXPECT_EQ(AccountAuthResponseParser::extractUsernameSuggestions(R"({"suggestions":[],"data":{"suggestions":["a",""]}})"),
            std::vector<std::string>{"a"});
}

}  // namespace

}  // namespace nelvo
