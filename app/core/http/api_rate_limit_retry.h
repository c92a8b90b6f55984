#pragma once
// Retry rule for rate limits (429) and server errors (5xx): at most four
// attempts, waiting 250 ms, then 2.2 times longer (at most 3 s), or what the
// service asks for with Retry-After (clamped to 0.25..30 s).
//
// A request that is not idempotent (POST) may already have changed something
// on the service when its answer was lost or was a 5xx, so it is repeated only
// after a 429 or when the connection was never opened.
#include <functional>
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class ApiRateLimitRetry {
 public:
  static platform::Task<platform::HttpResponse> withRetry(std::function<platform::Task<platform::HttpResponse>()> send,
                                                          std::string method = "GET");

  // Seconds from the JSON body's "retry_after_seconds", else the Retry-After header.
  static std::optional<long long> parseRetryAfterSeconds(const platform::HttpResponse& response);

  static bool isIdempotent(const std::string& method);
};

}  // namespace nelvo
