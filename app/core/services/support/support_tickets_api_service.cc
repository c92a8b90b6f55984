/*
 * Builds, sends and reads the support ticket calls. Each ticket call prepares a path and, where
 * needed, a JSON body, then goes through _request, which obtains a token, sends, and returns the
 * payload without its "data" envelope or throws. Single tickets are then read by supportDetailOf,
 * and refusals become exceptions in _parseError. Only the review call bypasses _requestPath,
 * because _resolveSubmitUri already gives it a full address. The object keeps just its account,
 * base URL and client between calls, so the calls need no particular order.
 */
#include "core/services/support/support_tickets_api_service.h"

#include <glib.h>

#include "core/constants/app_constants.h"
#include "core/utils/text_utils.h"
#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;
using platform::Task;

namespace {

constexpr const char* kSupportTicketsPath = "/account/support/tickets";
constexpr const char* kDefaultSupportFailure = "Support request failed";

std::string supportBaseWithoutSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool supportStartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Two addresses share an origin only when all three fields are equal; "http" and "https" on the
// same host differ.
struct SupportUriOrigin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const SupportUriOrigin&) const = default;
};

// Scheme, host and port of an absolute address (default ports read as none).
std::optional<SupportUriOrigin> supportOriginOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (!uri) return std::nullopt;
  SupportUriOrigin o;
  o.scheme = text::lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  o.host = text::lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  o.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  // An address without a host yields no origin, so two such addresses can never count as a match.
  if (o.scheme.empty() || o.host.empty()) return std::nullopt;
  return o;
}

// "scheme://host[:port]" of the base, brackets kept around an IPv6 host.
std::optional<std::string> supportOriginText(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  char* joined = g_uri_join(G_URI_FLAGS_NONE, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                            g_uri_get_port(uri), "", nullptr, nullptr);
  g_uri_unref(uri);
  std::string out = joined ? joined : "";
  g_free(joined);
  if (out.empty()) return std::nullopt;
  return out;
}

// The ticket object of a detail payload ("ticket" when it holds one).
SupportTicketDetail supportDetailOf(const json& payload) {
  const json& ticket = ModelJson::member(payload, "ticket");
  return SupportTicketDetail::fromJson(ticket.is_object() ? ticket : payload);
}

std::string supportTrimmed(const std::string& s) { return text::trim(s); }

}  // namespace

// One shared instance, built on first use; _request throws a copy of it.
const SupportApiException& SupportApiException::missingToken() {
  static const SupportApiException instance("Sign in required", std::string("not_authenticated"));
  return instance;
}

SupportTicketsApiService::SupportTicketsApiService(std::shared_ptr<AccountTokenSource> account,
                                                   std::optional<std::string> baseUrl,
                                                   std::shared_ptr<platform::HttpClient> http)
    : account_(std::move(account)),
      baseUrl_(baseUrl ? std::optional<std::string>(supportBaseWithoutSlashes(*baseUrl)) : std::nullopt),
      http_(std::move(http)) {}

// Both branches return a base without a trailing slash, which the joins in _requestPath and
// _resolveSubmitUri rely on.
std::string SupportTicketsApiService::baseUrl() const {
  return baseUrl_ ? *baseUrl_ : supportBaseWithoutSlashes(AppConstants::apiBaseUrl());
}

SupportApiException SupportTicketsApiService::_parseError(const platform::HttpResponse& response) {
  const int status = response.status;
  try {
    auto body = platform::parseJson(response.body);
    // Throws inside this block are caught at its end, so a body of the wrong shape gives the
    // general text with the status, such as "Support request failed (HTTP 502)".
    if (!body || !body->is_object()) throw SupportModelFormatError("error body is not an object");
    std::string message = kDefaultSupportFailure;
    const json& messageValue = ModelJson::member(*body, "message");
    // A missing or null message keeps the default text; one of another type makes the whole body
    // count as unreadable.
    if (!messageValue.is_null()) {
      if (!messageValue.is_string()) throw SupportModelFormatError("\"message\" is not a text");
      message = messageValue.get<std::string>();
    }
    // The first code found wins: "error_code", then "error", then the status. A 404 with
    // {"error":"gone"} therefore gives "gone", and a 404 with neither field gives "not_found".
    std::optional<std::string> code = ModelJson::textOf(*body, "error_code");
    if (!code) code = ModelJson::textOf(*body, "error");
    if (!code && status == 404) code = "not_found";
    std::optional<long long> retryAfter;
    const json& retryValue = ModelJson::member(*body, "retry_after_seconds");
    // The body takes precedence over the header: a body value of 30 with "Retry-After: 60" gives
    // 30. The header is read only when the field is missing or null, so a body value that cannot
    // be parsed leaves the wait unset.
    if (retryValue.is_number_integer()) {
      retryAfter = retryValue.get<long long>();
    } else if (!retryValue.is_null()) {
      if (auto parsed = ModelJson::parseDecimal(ModelJson::textForm(retryValue))) retryAfter = *parsed;
    } else if (auto header = response.trimmedHeader("Retry-After")) {
      if (auto parsed = ModelJson::parseDecimal(*header)) retryAfter = *parsed;
    }
    SupportApiException refused(std::move(message), std::move(code), retryAfter);
    refused.withValidationErrors(UserFacingErrors::validationErrorsFromJson(ModelJson::member(*body, "errors")));
    return refused;
  } catch (const std::exception&) {
    // An unreadable error body still says which status refused the call.
  }
  // The 404 code is kept here too, so callers can recognise a missing ticket without a readable
  // body.
  return SupportApiException(std::string(kDefaultSupportFailure) + " (HTTP " + std::to_string(status) + ")",
                             status == 404 ? std::optional<std::string>("not_found") : std::nullopt);
}

// With number "42" and suffix "/reply" this gives "/account/support/tickets/42/reply". The ticket
// calls use it before _request, so an unusable number fails before a token is looked for.
std::string SupportTicketsApiService::ticketPath(const std::string& ticketId, const std::string& suffix) {
  auto segment = SupportTicketNumber::pathSegment(ticketId);
  // A number that could leave the ticket's own path is never sent.
  if (!segment) throw SupportApiException(kDefaultSupportFailure, std::string("not_found"));
  return std::string(kSupportTicketsPath) + "/" + *segment + suffix;
}

std::optional<std::string> SupportTicketsApiService::_resolveSubmitUri(const std::optional<std::string>& submitPath,
                                                                       const std::string& ticketId) const {
  const std::string base = baseUrl();
  auto defaultPath = [&ticketId]() -> std::optional<std::string> {
    auto segment = SupportTicketNumber::pathSegment(ticketId);
    if (!segment) return std::nullopt;
    return std::string(kSupportTicketsPath) + "/" + *segment + "/review";
  };
  std::optional<std::string> path = submitPath;
  // Only these two lower-case prefixes count as a full address. Other text is treated as a path
  // and joined to the base, so "//other/x" still goes to the API host.
  if (path && (supportStartsWith(*path, "http://") || supportStartsWith(*path, "https://"))) {
    auto target = supportOriginOf(*path);
    auto api = supportOriginOf(base);
    // A full address on the same origin is used unchanged; one on another origin, or one that
    // cannot be parsed, is dropped in favour of the default path.
    if (target && api && *target == *api) return *path;
    path.reset();
  }
  if (!path) path = defaultPath();
  if (!path) return std::nullopt;
  if (!supportStartsWith(*path, "/")) path = "/" + *path;
  // Such a path counts from the root of the host, so it is joined to the origin and not to the
  // base, which may already end in "/api".
  if (supportStartsWith(*path, "/api/")) {
    auto origin = supportOriginText(base);
    if (!origin) return std::nullopt;
    return *origin + *path;
  }
  return base + *path;
}

Task<json> SupportTicketsApiService::_request(std::string method, std::string url, std::optional<std::string> body,
                                              bool declareJsonBody) {
  auto token = account_ ? account_->currentToken() : std::nullopt;
  // The stored session is restored only when no token is at hand, so a signed-in account goes
  // straight to sending.
  if ((!token || token->empty()) && account_) {
    try {
      co_await account_->initialize();
    } catch (...) {
      // Without a restored session there is no token, which the next check answers.
    }
    token = account_->currentToken();
  }
  if (!token || token->empty()) throw SupportApiException(SupportApiException::missingToken());

  // `url` is already a full address on the API origin.
  ApiCall call(method, url);
  call.body = std::move(body);
  call.declareJsonBody = declareJsonBody;
  call.withBearer(*token);
  call.retry = ApiRetryRule::rateLimit;
  NelvoApi api(std::string(), http_);
  ApiResponse response = co_await api.send(std::move(call));
  // The order matters: a transport error has no status to judge, so it is rethrown before the
  // status is read. The next check covers an unanswered call that carried no error.
  response.rethrowIfUnanswered();
  if (!response.answered) throw SupportModelFormatError("no answer");
  if (!response.http.ok()) throw _parseError(response.http);

  auto decoded = platform::parseJson(response.http.body);
  if (!decoded || !decoded->is_object()) throw SupportModelFormatError("the answer is not a JSON object");
  const json& data = ModelJson::member(*decoded, "data");
  // Without "data" the whole object is the payload; {"data":{"ticket":{}}} gives {"ticket":{}},
  // and a list under "data" is refused below.
  if (data.is_null()) co_return *decoded;
  if (!data.is_object()) throw SupportModelFormatError("\"data\" is not an object");
  // data refers into decoded, which ends with this coroutine, so the payload leaves as its own
  // copy.
  json payload = data;
  co_return payload;
}

Task<json> SupportTicketsApiService::_requestPath(std::string method, std::string path, std::optional<std::string> body,
                                                  bool declareJsonBody) {
  std::string url = baseUrl() + path;
  json payload = co_await _request(std::move(method), std::move(url), std::move(body), declareJsonBody);
  co_return payload;
}

Task<std::vector<SupportTicketSummary>> SupportTicketsApiService::listTickets() {
  std::string method = "GET";
  std::string path = kSupportTicketsPath;
  json payload = co_await _requestPath(method, path);
  const json* list = &ModelJson::member(payload, "tickets");
  // The outer envelope is already gone, so this finds a list nested as {"data":{"data":[]}}.
  if (list->is_null()) list = &ModelJson::member(payload, "data");
  std::vector<SupportTicketSummary> tickets;
  // A payload without a list gives an empty result, not an error, and elements that are not
  // objects are skipped.
  if (list->is_array())
    for (const json& element : *list)
      if (element.is_object()) tickets.push_back(SupportTicketSummary::fromJson(element));
  co_return tickets;
}

Task<SupportTicketDetail> SupportTicketsApiService::getTicket(std::string ticketId) {
  std::string method = "GET";
  std::string path = ticketPath(ticketId);
  json payload = co_await _requestPath(method, path);
  SupportTicketDetail detail = supportDetailOf(payload);
  co_return detail;
}

Task<SupportTicketDetail> SupportTicketsApiService::createTicket(std::string subject, std::string message) {
  nlohmann::ordered_json body;
  body["subject"] = supportTrimmed(subject);
  body["message"] = supportTrimmed(message);
  // dump() throws on text that is not valid UTF-8, so in that case nothing is sent.
  std::optional<std::string> text = body.dump();
  std::string method = "POST";
  std::string path = kSupportTicketsPath;
  json payload = co_await _requestPath(method, path, text);
  SupportTicketDetail detail = supportDetailOf(payload);
  co_return detail;
}

Task<SupportTicketDetail> SupportTicketsApiService::replyToTicket(std::string ticketId, std::string message) {
  // Built first, so an unusable number is refused before the body is made.
  std::string path = ticketPath(ticketId, "/reply");
  nlohmann::ordered_json body;
  body["message"] = supportTrimmed(message);
  std::optional<std::string> text = body.dump();
  std::string method = "POST";
  json payload = co_await _requestPath(method, path, text);
  SupportTicketDetail detail = supportDetailOf(payload);
  co_return detail;
}

Task<SupportTicketDetail> SupportTicketsApiService::closeTicket(std::string ticketId) {
  std::string path = ticketPath(ticketId, "/close");
  std::string method = "POST";
  std::optional<std::string> none;
  // Closing sends no body and is the one call that sets declareJsonBody.
  json payload = co_await _requestPath(method, path, none, true);
  SupportTicketDetail detail = supportDetailOf(payload);
  co_return detail;
}

Task<SupportTicketDetail> SupportTicketsApiService::submitReview(std::string ticketId, std::int64_t score,
                                                                 std::string comment,
                                                                 std::optional<std::string> submitPath) {
  auto url = _resolveSubmitUri(submitPath, ticketId);
  if (!url) throw SupportApiException(kDefaultSupportFailure, std::string("not_found"));
  nlohmann::ordered_json body;
  body["score"] = score;
  const std::string trimmed = supportTrimmed(comment);
  // A blank comment is left out of the body altogether; the score goes out as given.
  if (!trimmed.empty()) body["comment"] = trimmed;
  std::optional<std::string> text = body.dump();
  std::string method = "POST";
  std::string target = *url;
  // The target already holds the origin, so _requestPath, which would put the base in front again,
  // is not used.
  json payload = co_await _request(method, target, text, false);
  SupportTicketDetail detail = supportDetailOf(payload);
  co_return detail;
}

}  // namespace nelvo
