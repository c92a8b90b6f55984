/*
 * Feeds hand-built HTTP answers to the parsing functions of AuthServerConfigFetcher and checks the
 * fields they return, so no connection is needed. configAnswer builds each answer, and
 * table-driven tests vary status, body, declared type and headers. Together the cases fix which
 * input decides: the body for a 200, the tag for a 304, and the error text for the failure
 * statuses. The wait before a retry and the partner check are tested on their own.
 */
#include <gtest/gtest.h>

#include "core/services/auth/auth_server_config_fetcher.h"

namespace nelvo {
using nelvo::platform::HttpResponse;

namespace {

// With jsonType false the answer carries no Content-Type, so a test can send valid JSON text that
// must still not be read as JSON. Extra headers are added after the type, so they do not displace
// it.
HttpResponse configAnswer(int status, std::string body, bool jsonType = true, platform::HttpHeaders extra = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  if (jsonType) r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  for (auto& h : extra) r.headers.push_back(std::move(h));
  return r;
}

}  // namespace

TEST(ServerConfigResponseTest, SuccessAndMissingConfiguration) {
  // The profile and mode sit inside data while the login sits beside it, so both levels have to be
  // searched. " u1 " loses its outer blanks, the tag keeps its quotes, and the profile keeps its
  // final newline.
  auto ok = AuthServerConfigFetcher::_parseNelvoConfigResponse(
      configAnswer(200, R"({"data":{"ovpn":"client\n","auth_mode":"user_pass"},"username":" u1 ","password":"p w"})", true,
             {{"ETag", " \"t1\" "}}),
      true, std::nullopt);
  ASSERT_TRUE(ok.isSuccess());
  EXPECT_EQ(ok.ovpn, "client\n");
  EXPECT_EQ(ok.username, "u1");
  EXPECT_EQ(ok.password, "p w");
  EXPECT_EQ(ok.etag, "\"t1\"");
  EXPECT_EQ(ok.authMode, "user_pass");

  // Without a data object the profile comes from the top level. The first failure row below shows
  // the limit: once data is an object, an ovpn beside it no longer counts.
  auto topLevel = AuthServerConfigFetcher::_parseNelvoConfigResponse(configAnswer(200, R"({"ovpn":"client"})"), false, {});
  EXPECT_EQ(topLevel.ovpn, "client");

  // A 200 can still be a failure, told by errorCode while statusCode stays 200. For partners, both
  // name and password are demanded when the mode is absent or is " USER_PASS ", whose case and
  // blanks do not matter.
  struct Case {
    const char* body;
    bool partner;
    const char* code;
  } failures[] = {
      {R"({"ovpn":"client","data":{"x":1}})", false, "config_unavailable"},  // data object without ovpn
      {R"({"data":{"ovpn":"  "}})", false, "config_unavailable"},
      {"not json", false, "config_unavailable"},
      {"", false, "config_unavailable"},
      {R"({"data":{"ovpn":"client"}})", true, "partner_credentials_unavailable"},
      {R"({"data":{"ovpn":"client","username":" ","password":"p"}})", true, "partner_credentials_unavailable"},
      {R"({"data":{"ovpn":"client","auth_mode":" USER_PASS ","username":"u"}})", true,
       "partner_credentials_unavailable"},
  };
  for (const auto& c : failures) {
    auto r = AuthServerConfigFetcher::_parseNelvoConfigResponse(configAnswer(200, c.body), c.partner, {});
    EXPECT_FALSE(r.isSuccess()) << c.body;
    EXPECT_EQ(r.statusCode, 200) << c.body;
    EXPECT_EQ(r.errorCode, c.code) << c.body;
  }
  // A partner profile authenticated otherwise needs no user name.
  auto cert = AuthServerConfigFetcher::_parseNelvoConfigResponse(
      configAnswer(200, R"({"data":{"ovpn":"client","auth_mode":"cert"}})"), true, {});
  EXPECT_TRUE(cert.isSuccess());
}

TEST(ServerConfigResponseTest, NotModifiedKeepsTheAnswersTagElseTheSentOne) {
  // The header is found as "etag" here and as "ETag" above, so its case must not matter.
  auto withHeader = AuthServerConfigFetcher::_parseNelvoConfigResponse(configAnswer(304, "", false, {{"etag", " \"b\" "}}),
                                                                       false, "\"a\"");
  EXPECT_TRUE(withHeader.isNotModified);
  EXPECT_EQ(withHeader.etag, "\"b\"");
  // The caller needs a tag for its next request, so a 304 without one hands back the tag that was
  // sent.
  auto without = AuthServerConfigFetcher::_parseNelvoConfigResponse(configAnswer(304, "", false), false, "\"a\"");
  EXPECT_EQ(without.etag, "\"a\"");
}

TEST(ServerConfigResponseTest, ErrorAnswers) {
  // A text message wins, then error, which also serves as the code in the 422 row. A message of 5
  // is not text, so both it and the code beside it are dropped. The prefix Partner_Access becomes
  // partner_access_denied on a 403, but the same prefix on a 404 passes through unchanged.
  struct Case {
    int status;
    const char* body;
    bool jsonType;
    std::string message;
    std::optional<std::string> code;
  } cases[] = {
      {500, "<html>oops</html>", false, "Server error: 500", std::nullopt},
      {500, R"({"message":"down"})", false, "Server error: 500", std::nullopt},  // not declared JSON
      {404, R"({"message":"Server not found","error_code":"not_found"})", true, "Server not found", "not_found"},
      {422, R"({"error":"bad id"})", true, "bad id", "bad id"},
      {400, R"({"message":5,"error_code":"x"})", true, "Server error: 400", std::nullopt},
      {403, R"({"message":"No","error_code":"Partner_Access_Expired"})", true, "No", "partner_access_denied"},
      {403, R"({"message":"No","error_code":"forbidden"})", true, "No", "forbidden"},
      {404, R"({"message":"gone","error_code":"partner_access"})", true, "gone", "partner_access"},
      {429, "[1]", true, "Server error: 429", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = AuthServerConfigFetcher::_parseNelvoConfigResponse(configAnswer(c.status, c.body, c.jsonType), false, {});
    EXPECT_EQ(r.statusCode, c.status) << c.body;
    EXPECT_EQ(r.message, c.message) << c.body;
    EXPECT_EQ(r.errorCode, c.code) << c.body;
  }
}

TEST(ServerConfigResponseTest, RetryAfterSecondsFromBodyThenHeader) {
  // A null header means that none is sent. A value in declared JSON beats the header, and "soon"
  // even blocks it: the result is empty, not 3. A null or unreadable body lets the header decide,
  // and a date in the header gives no seconds.
  struct Case {
    const char* body;
    bool jsonType;
    const char* header;
    std::optional<long long> seconds;
  } cases[] = {
      {R"({"retry_after_seconds":7})", true, "3", 7},
      {R"({"retry_after_seconds":"9"})", true, nullptr, 9},
      {R"({"retry_after_seconds":"soon"})", true, "3", std::nullopt},
      {R"({"retry_after_seconds":null})", true, "3", 3},
      {R"({"retry_after_seconds":7})", false, "3", 3},
      {"broken", true, "4", 4},
      {"", true, "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"", false, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::HttpHeaders extra;
    if (c.header) extra.emplace_back("Retry-After", c.header);
    EXPECT_EQ(AuthServerConfigFetcher::_parseRetryAfterSeconds(configAnswer(429, c.body, c.jsonType, extra)), c.seconds)
        << c.body;
  }
}

TEST(ServerConfigResponseTest, PartnerRows) {
  // One sign is enough: the prefix of the first argument makes a partner row although "public" and
  // "cert" speak against it.
  EXPECT_TRUE(AuthServerConfigFetcher::isPartnerRow("PARTNER|x", "public", "cert"));
  EXPECT_TRUE(AuthServerConfigFetcher::isPartnerRow("plain", std::nullopt, " User_Pass "));
  EXPECT_TRUE(AuthServerConfigFetcher::isPartnerRow("plain", " Dromask ", std::nullopt));
  EXPECT_FALSE(AuthServerConfigFetcher::isPartnerRow("plain", "public", "cert"));
  EXPECT_FALSE(AuthServerConfigFetcher::isPartnerRow(std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace nelvo
