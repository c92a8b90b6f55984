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

struct ApiRetryOptions {
  // Whether an error without answer (refused, reset, time-out) is retried at
  // all; when false it goes to the caller at once.
  bool retryErrors = true;
  // Called before each wait: the status that caused it (0 after an error),
  // the attempt just made (1..3) and the wait in milliseconds.
  std::function<void(int status, int attempt, long long delayMs)> onRetry;
};

class ApiRateLimitRetry {
 public:
  // `method` is the request's method: there is no default, because a method
  // that is not idempotent changes what may be repeated.
  static platform::Task<platform::HttpResponse> withRetry(std::function<platform::Task<platform::HttpResponse>()> send,
                                                          std::string method, ApiRetryOptions options = {});

  // Seconds from the JSON body's "retry_after_seconds", else the Retry-After header.
  static std::optional<long long> parseRetryAfterSeconds(const platform::HttpResponse& response);

  static bool isIdempotent(const std::string& method);
};

}  // namespace nelvo
