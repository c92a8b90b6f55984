#pragma once
// The referral programme's calls: the overview (GET "/referrals"), a new
// referral code (POST "/referrals/codes") and archiving or restoring a code
// (PATCH "/referrals/codes/<id>"). They carry the account's bearer token in
// the standard header set; without a token nothing is sent.
//
// A new code is sent once unless the answer is 429 or the connection never
// opened: after a 5xx or a lost answer the code may exist already.
//
// Failures: an answer outside 200..299 and a missing token throw
// ReferralsApiException; an overview that cannot be read throws
// ReferralModelFormatError; a call that got no answer rethrows the
// transport's own error.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/models/referral_models.h"
#include "core/services/account/account_api_session.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class ReferralsApiException : public std::exception {
 public:
  ReferralsApiException(std::string message, int statusCode, std::optional<std::string> code = std::nullopt,
                        std::optional<std::int64_t> limit = std::nullopt,
                        std::optional<std::int64_t> retryAfterSeconds = std::nullopt, bool fromService = false)
      : message_(std::move(message)),
        statusCode_(statusCode),
        code_(std::move(code)),
        limit_(limit),
        retryAfter_(retryAfterSeconds),
        fromService_(fromService) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  int statusCode() const { return statusCode_; }
  // The service's error code.
  const std::optional<std::string>& code() const { return code_; }
  // The code limit sent with a limit error.
  const std::optional<std::int64_t>& limit() const { return limit_; }
  const std::optional<std::int64_t>& retryAfterSeconds() const { return retryAfter_; }
  // The message when the service wrote it; none when this client made it up
  // (an unreadable answer, a missing sign-in, a state that did not change),
  // which the user is not shown.
  std::optional<std::string> serviceMessage() const {
    return fromService_ ? std::optional<std::string>(message_) : std::nullopt;
  }

 private:
  std::string message_;
  int statusCode_;
  std::optional<std::string> code_;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> retryAfter_;
  bool fromService_;
};

class ReferralsApiService {
 public:
  static constexpr const char* kStateMismatch = "referral_toggle_state_mismatch";

  // `baseUrl`: the API base URL; none reads the build's base at each call.
  // `http`: none uses the process-wide client. `timeout`: none keeps the
  // client's own limit.
  explicit ReferralsApiService(std::shared_ptr<AccountTokenSource> account,
                               std::optional<std::string> baseUrl = std::nullopt,
                               std::shared_ptr<platform::HttpClient> http = nullptr,
                               std::optional<platform::Millis> timeout = std::nullopt);

  platform::Task<ReferralsOverview> getReferrals();
  // Sends `code` trimmed; the answer's body is not read.
  platform::Task<void> createReferralCode(std::string code);
  // The code as the service now holds it, or none when the answer carries no
  // readable item. Throws the state-mismatch failure when the item came back
  // in the other state.
  platform::Task<std::optional<ReferralCodeItem>> toggleReferralCode(std::int64_t id, bool isActive);

  static ReferralsApiException _parseError(const platform::HttpResponse& response);
  static std::optional<ReferralCodeItem> _parseToggleResponse(const platform::HttpResponse& response, bool isActive);

 private:
  // Sends and returns the 2xx answer.
  platform::Task<platform::HttpResponse> _request(std::string method, std::string path,
                                                  std::optional<std::string> body);

  AccountApiSession session_;
};

}  // namespace nelvo
