/*
 * Repeats a request until it gets an answer not worth retrying, an error that may not be repeated,
 * or the last attempt's outcome. Each round sends, judges the status or exception, then reports
 * and waits. The delay carries over between rounds, and the service's own retry hint replaces it
 * when positive.
 */
#include "core/http/api_rate_limit_retry.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/async/delay.h"

namespace nelvo {

namespace {

constexpr long long kInitialDelayMs = 250;
constexpr long long kMaxBackoffMs = 3000;
constexpr long long kMinRetryAfterMs = 250;
constexpr long long kMaxRetryAfterMs = 30000;
constexpr int kMaxAttempts = 4;

// The whole trimmed text must be a decimal integer: " 12 " gives 12, while "1.5", a date or a
// number too large for the type gives none.
std::optional<long long> parseDecimal(std::string text) {
  auto b = text.find_first_not_of(" \t");
  auto e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  text = text.substr(b, e - b + 1);
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

bool connectionNeverOpened(const platform::HttpTransportError& e) { return e.neverConnected(); }

bool retryableStatus(int status) { return status == 429 || status >= 500; }

}  // namespace

bool ApiRateLimitRetry::isIdempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

std::optional<long long> ApiRateLimitRetry::parseRetryAfterSeconds(const platform::HttpResponse& response) {
  auto contentType = response.header("content-type");
  if (!response.body.empty() && contentType && contentType->find("application/json") != std::string::npos) {
    auto json = response.jsonBody();
    if (json && json->is_object()) {
      auto it = json->find("retry_after_seconds");
      if (it != json->end() && !it->is_null()) {
        if (it->is_number_integer()) return it->get<long long>();
        std::string text = it->is_string() ? it->get<std::string>() : it->dump();
        // Once the body names a value, the header is no longer consulted, even if that value
        // cannot be parsed.
        return parseDecimal(text);
      }
    }
  }
  auto header = response.header("retry-after");
  if (!header) return std::nullopt;
  return parseDecimal(*header);
}

platform::Task<platform::HttpResponse> ApiRateLimitRetry::withRetry(
    std::function<platform::Task<platform::HttpResponse>()> send, std::string method, ApiRetryOptions options) {
  const bool idempotent = isIdempotent(method);
  long long delayMs = kInitialDelayMs;
  for (int attempt = 1;; ++attempt) {
    bool threw = false;
    int status = 0;
    try {
      platform::HttpResponse response = co_await send();
      status = response.status;
      if (!retryableStatus(status)) co_return response;
      // The last attempt's answer goes back as it is, so the caller sees the real 429 or 5xx.
      if (attempt == kMaxAttempts) co_return response;
      if (!idempotent && status != 429) co_return response;
      // Zero, negative or unreadable hints leave the current delay in force.
      if (auto seconds = parseRetryAfterSeconds(response); seconds && *seconds > 0) {
        // Cap the seconds first: a huge value must not overflow into a negative wait.
        long long capped = std::min(*seconds, kMaxRetryAfterMs / 1000 + 1);
        // A hint of 2 waits 2000 ms; a hint of 60 is capped to 31 s, then clamped to 30000 ms.
        delayMs = std::clamp(capped * 1000, kMinRetryAfterMs, kMaxRetryAfterMs);
      }
    } catch (const platform::HttpTransportError& e) {
      // A connection that never opened reached nothing: safe to repeat for every method.
      if (!options.retryErrors || attempt == kMaxAttempts || (!idempotent && !connectionNeverOpened(e))) throw;
      threw = true;
    } catch (const platform::HttpTimeoutError&) {
      // A time-out does not show whether the request arrived, so only idempotent methods are
      // repeated.
      if (!options.retryErrors || attempt == kMaxAttempts || !idempotent) throw;
      threw = true;
    }
    if (options.onRetry) options.onRetry(status, attempt, delayMs);
    // The wait stands outside the handlers because C++ does not allow co_await inside a catch
    // block.
    co_await platform::delay(platform::Millis(delayMs));
    // With errors or 5xx answers and no hint, the waits are 250, 550 and 1210 ms.
    if (threw || status != 429) delayMs = std::min(kMaxBackoffMs, static_cast<long long>(delayMs * 2.2));
  }
}

}  // namespace nelvo
