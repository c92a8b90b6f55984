#pragma once
// The support desk's six account-scoped calls under
// "/account/support/tickets": the list, one ticket, a new ticket, a reply,
// closing and the review. Every call carries the account's bearer token;
// without a token nothing is sent. Ticket numbers enter paths only through
// SupportTicketNumber (one encoded segment, dot segments refused), and the
// review address the service suggests is used only on the API's own origin,
// so the token never leaves it.
//
// Failures: an answer outside 200..299 throws SupportApiException; an answer
// that cannot be read throws SupportModelFormatError; a call that got no
// answer rethrows the transport's own error.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error_handling/user_facing_errors.h"
#include "core/http/nelvo_api.h"
#include "core/http/sanctum_api_client.h"
#include "core/models/support_models.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class SupportApiException : public std::exception {
 public:
  SupportApiException(std::string message, std::optional<std::string> code = std::nullopt,
                      std::optional<long long> retryAfter = std::nullopt)
      : message_(std::move(message)), code_(std::move(code)), retryAfter_(retryAfter) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& code() const { return code_; }
  // Seconds the service asks the client to wait.
  const std::optional<long long>& retryAfter() const { return retryAfter_; }

  // The answer's "errors" by field (a 422 names the fields it refused).
  const std::optional<ValidationErrors>& validationErrors() const { return validationErrors_; }
  SupportApiException& withValidationErrors(std::optional<ValidationErrors> errors) {
    validationErrors_ = std::move(errors);
    return *this;
  }

  // No account token is held: "Sign in required", "not_authenticated".
  static const SupportApiException& missingToken();

 private:
  std::string message_;
  std::optional<std::string> code_;
  std::optional<long long> retryAfter_;
  std::optional<ValidationErrors> validationErrors_;
};

class SupportTicketsApiService {
 public:
  // `baseUrl`: the API base URL (trailing slashes removed); none reads the
  // build's base at each call. `http`: none uses the process-wide client.
  explicit SupportTicketsApiService(std::shared_ptr<AccountTokenSource> account,
                                    std::optional<std::string> baseUrl = std::nullopt,
                                    std::shared_ptr<platform::HttpClient> http = nullptr);

  platform::Task<std::vector<SupportTicketSummary>> listTickets();
  platform::Task<SupportTicketDetail> getTicket(std::string ticketId);
  platform::Task<SupportTicketDetail> createTicket(std::string subject, std::string message);
  platform::Task<SupportTicketDetail> replyToTicket(std::string ticketId, std::string message);
  platform::Task<SupportTicketDetail> closeTicket(std::string ticketId);
  platform::Task<SupportTicketDetail> submitReview(std::string ticketId, std::int64_t score, std::string comment,
                                                   std::optional<std::string> submitPath);

  // The error an answer outside 200..299 stands for.
  static SupportApiException _parseError(const platform::HttpResponse& response);
  // The full review address: the suggested path on the API origin, or the
  // ticket's default review path. None when the ticket number is unusable.
  std::optional<std::string> _resolveSubmitUri(const std::optional<std::string>& submitPath,
                                               const std::string& ticketId) const;
  // The API base URL without trailing slashes.
  std::string baseUrl() const;

 private:
  // Sends to `url` (an address on the API origin) and returns the payload.
  platform::Task<nlohmann::json> _request(std::string method, std::string url, std::optional<std::string> body,
                                          bool declareJsonBody);
  platform::Task<nlohmann::json> _requestPath(std::string method, std::string path,
                                              std::optional<std::string> body = std::nullopt,
                                              bool declareJsonBody = false);
  // The ticket path "/account/support/tickets/<segment>" + suffix; throws
  // SupportApiException "not_found" without sending when unusable.
  static std::string ticketPath(const std::string& ticketId, const std::string& suffix = "");

  std::shared_ptr<AccountTokenSource> account_;
  std::optional<std::string> baseUrl_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace nelvo
