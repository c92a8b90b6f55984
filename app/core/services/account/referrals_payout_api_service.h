#pragma once
// The referral programme's three payout calls under "/referrals/payouts":
// the overview (balance, minimum payout, history, account flags), a payout
// request and the Stripe Connect onboarding link. They carry the bearer-only
// header set (no "X-Client"); without an account token nothing is sent.
//
// A payout request is sent once unless the answer is 429 or the connection
// never opened: after a 5xx or a lost answer the payout may exist already.
//
// Failures: an answer outside 200..299, a missing token and a 2xx answer
// without the expected content throw ReferralsPayoutApiException; a body
// that is no JSON object throws PayoutModelFormatError; a call that got no
// answer rethrows the transport's own error.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error_handling/user_facing_errors.h"

#include "core/http/nelvo_api.h"
#include "core/http/sanctum_api_client.h"
#include "core/models/payout_models.h"
#include "core/services/account/account_api_session.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class ReferralsPayoutApiException : public std::exception {
 public:
  ReferralsPayoutApiException(std::string message, std::optional<std::string> code = std::nullopt,
                              std::optional<std::int64_t> retryAfterSeconds = std::nullopt,
                              std::optional<int> status = std::nullopt)
      : message_(std::move(message)), code_(std::move(code)), retryAfter_(retryAfterSeconds), status_(status) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::optional<std::int64_t>& retryAfterSeconds() const { return retryAfter_; }
  // The HTTP status of the answer: the refusing one, or the 2xx of an answer
  // without the expected content; none when nothing was sent.
  const std::optional<int>& status() const { return status_; }
  // The answer's "errors" by field (a refused request names its fields).
  const std::optional<ValidationErrors>& validationErrors() const { return validationErrors_; }
  ReferralsPayoutApiException& withValidationErrors(std::optional<ValidationErrors> errors) {
    validationErrors_ = std::move(errors);
    return *this;
  }

 private:
  std::string message_;
  std::optional<std::string> code_;
  std::optional<std::int64_t> retryAfter_;
  std::optional<int> status_;
  std::optional<ValidationErrors> validationErrors_;
};

class ReferralsPayoutApiService {
 public:
  // `baseUrl`: the API base URL; none reads the build's base at each call.
  // `http`: none uses the process-wide client. `timeout`: none keeps the
  // client's own limit (tests shorten it to meet a lost answer sooner).
  explicit ReferralsPayoutApiService(std::shared_ptr<AccountTokenSource> account,
                                     std::optional<std::string> baseUrl = std::nullopt,
                                     std::shared_ptr<platform::HttpClient> http = nullptr,
                                     std::optional<platform::Millis> timeout = std::nullopt);

  platform::Task<PayoutsOverview> getPayouts();
  // `notes` is trimmed and left out when blank.
  platform::Task<PayoutRequest> requestPayout(std::int64_t amountMinor, std::string notes);
  // The onboarding address as the service gave it (trimmed); the caller
  // decides whether it may be opened.
  platform::Task<std::string> createStripeConnectUrl();

  static ReferralsPayoutApiException _parseError(const platform::HttpResponse& response);

 private:
  struct Answer {
    int status = 0;
    nlohmann::json body;
  };
  // Sends and returns the 2xx status with its decoded body (a JSON object).
  platform::Task<Answer> _request(std::string method, std::string path, std::optional<std::string> body);

  AccountApiSession session_;
};

}  // namespace nelvo
