// The support service's error reading and review address, without a network.
#include "core/services/support/support_tickets_api_service.h"

#include <gtest/gtest.h>

namespace nelvo {
namespace {

// Builds an answer by hand, so the error reading can be tested on exact bodies and headers.
platform::HttpResponse supportAnswer(int status, std::string body, platform::HttpHeaders headers = {}) {
  platform::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The body is used when it is a JSON object whose message is text, null or absent. Otherwise the
// message falls back to one naming the HTTP status and the body's code is dropped, as in the row
// where message is an object and "x" is lost. A 404 without a code of its own still gets
// "not_found".
TEST(SupportApiErrorTest, ReadsMessageCodeAndRetryTimeOrFallsBackToTheStatus) {
  struct Case {
    const char* name;
    platform::HttpResponse answer;
    std::string message;
    // error_code wins over error: the first row holds both and yields "subject_too_long". A number
    // is turned into text, so 42 becomes "42".
    std::optional<std::string> code;
    // Seconds, read from the body before the header. An unreadable body value does not fall
    // through to the header: "soon" with Retry-After 9 gives nothing, while an empty object with "
    // 30 " in the header gives 30.
    std::optional<long long> retryAfter;
  } cases[] = {
      {"message and code", supportAnswer(422, R"({"message":"Too long","error_code":"subject_too_long","error":"x"})"),
       "Too long", "subject_too_long", std::nullopt},
      {"error as code", supportAnswer(409, R"({"message":null,"error":"ticket_closed"})"), "Support request failed",
       "ticket_closed", std::nullopt},
      {"numeric code as text", supportAnswer(400, R"({"error_code":42})"), "Support request failed", "42", std::nullopt},
      {"404 without code", supportAnswer(404, R"({"message":"Gone"})"), "Gone", "not_found", std::nullopt},
      {"404 not JSON", supportAnswer(404, "<html>Not Found</html>"), "Support request failed (HTTP 404)", "not_found",
       std::nullopt},
      {"500 not JSON", supportAnswer(500, ""), "Support request failed (HTTP 500)", std::nullopt, std::nullopt},
      {"array body", supportAnswer(400, "[1]"), "Support request failed (HTTP 400)", std::nullopt, std::nullopt},
      {"message not text", supportAnswer(400, R"({"message":{"a":1},"error_code":"x"})"),
       "Support request failed (HTTP 400)", std::nullopt, std::nullopt},
      {"retry seconds as integer", supportAnswer(429, R"({"retry_after_seconds":12})"), "Support request failed",
       std::nullopt, 12},
      {"retry seconds as text", supportAnswer(503, R"({"message":"Busy","retry_after_seconds":"7"})"), "Busy",
       std::nullopt, 7},
      {"retry seconds unreadable", supportAnswer(503, R"({"retry_after_seconds":"soon"})", {{"Retry-After", "9"}}),
       "Support request failed", std::nullopt, std::nullopt},
      {"retry header", supportAnswer(429, R"({})", {{"Retry-After", " 30 "}}), "Support request failed", std::nullopt,
       30},
  };
  for (const auto& c : cases) {
    auto e = SupportTicketsApiService::_parseError(c.answer);
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(e.code(), c.code) << c.name;
    EXPECT_EQ(e.retryAfter(), c.retryAfter) << c.name;
  }
}

TEST(SupportApiErrorTest, TheMissingTokenErrorIsFixed) {
  const auto& e = SupportApiException::missingToken();
  EXPECT_EQ(e.message(), "Sign in required");
  EXPECT_EQ(e.code(), "not_authenticated");
  EXPECT_FALSE(e.retryAfter());
  // Both calls return the same object, not a new one each time.
  EXPECT_EQ(&e, &SupportApiException::missingToken());
}

// A submit path may replace the default review address only while scheme, host and port stay those
// of the base. Any other origin, including one that merely starts with the API's host name or puts
// it before an @, falls back to the default address built from the ticket.
TEST(SupportReviewAddressTest, TheTokenStaysOnTheApiOrigin) {
  struct Case {
    const char* base;
    // A plain path is appended to the base, so "reviews/T-7" ends up under /api/v1. One that
    // starts with api/, with or without a leading slash, replaces the base's path: "/api/v2/r" on
    // ".../api/v1" gives ".../api/v2/r". A full address of the same origin is kept as written.
    std::optional<std::string> submitPath;
    // Goes into the default address as one escaped path part, so "a/b" becomes a%2Fb and cannot
    // add a level to the path.
    std::string ticket;
    // Empty when no address can be built: the ticket ".." is refused, and a foreign submit path
    // with a blank ticket leaves nothing to fall back on.
    std::optional<std::string> url;
  } cases[] = {
      {"https://api.example.com/api/v1/", std::nullopt, "T-7", "https://api.example.com/api/v1/account/support/tickets/T-7/review"},
      {"https://api.example.com/api/v1", "reviews/T-7", "T-7", "https://api.example.com/api/v1/reviews/T-7"},
      {"https://api.example.com/api/v1", "/custom/review", "T-7", "https://api.example.com/api/v1/custom/review"},
      {"https://api.example.com:8443/api/v1", "/api/v2/reviews/7", "T-7", "https://api.example.com:8443/api/v2/reviews/7"},
      {"https://api.example.com/api/v1", "api/v2/r", "T-7", "https://api.example.com/api/v2/r"},
      {"http://[::1]:8080/api/v1", "/api/v2/r", "T-7", "http://[::1]:8080/api/v2/r"},
      {"https://api.example.com/api/v1", "https://api.example.com/api/v3/r?x=1", "T-7",
       "https://api.example.com/api/v3/r?x=1"},
      {"https://api.example.com/api/v1", "https://API.example.com:443/api/v3/r", "T-7",
       "https://API.example.com:443/api/v3/r"},  // the same origin spelled otherwise
      {"https://api.example.com/api/v1", "https://evil.example.net/api/v1/r", "T-7",
       "https://api.example.com/api/v1/account/support/tickets/T-7/review"},
      {"https://api.example.com/api/v1", "https://api.example.com.evil.net/r", "T-7",
       "https://api.example.com/api/v1/account/support/tickets/T-7/review"},
      {"https://api.example.com/api/v1", "https://api.example.com@evil.net/r", "T-7",
       "https://api.example.com/api/v1/account/support/tickets/T-7/review"},
      {"https://api.example.com/api/v1", "http://api.example.com/api/v1/r", "T-7",
       "https://api.example.com/api/v1/account/support/tickets/T-7/review"},  // other scheme
      {"https://api.example.com/api/v1", "https://api.example.com:8443/r", "T-7",
       "https://api.example.com/api/v1/account/support/tickets/T-7/review"},  // other port
      {"https://api.example.com/api/v1", std::nullopt, "a/b", "https://api.example.com/api/v1/account/support/tickets/a%2Fb/review"},
      {"https://api.example.com/api/v1", std::nullopt, "..", std::nullopt},
      {"https://api.example.com/api/v1", "https://evil.example.net/r", " ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The base is fixed at construction, so each row needs a service of its own. No request is
    // sent, which is why the null argument is enough.
    SupportTicketsApiService service(nullptr, std::string(c.base));
    EXPECT_EQ(service._resolveSubmitUri(c.submitPath, c.ticket), c.url) << c.base << " " << c.submitPath.value_or("-");
  }
}

}  // namespace
}  // namespace nelvo
