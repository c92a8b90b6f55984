#pragma once
// HTTP client over libsoup-3 on the main context.
//
// - Per-call time-out in real time (a GLib timer cancels the request), never
//   the virtual clock: HttpTimeoutError.
// - Connection refused, DNS, TLS and other transport failures: HttpTransportError.
// - An HTTP error status is not an exception: the response carries it.
// - Redirects are followed only within the same origin (scheme, host, port),
//   at most 5 times; 301/302/303 turn into a GET without body, 307/308 keep
//   method and body. A redirect to another origin is returned as it is (the
//   3xx response), so our headers never travel to another host.
// - Every request in flight counts as I/O activity (a virtual clock does not
//   move while it is pending).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& what) : std::runtime_error(what) {}
};
// Why a connection could not be opened, where the system says so.
enum class TransportFailureKind { other, refused, unreachable, nameNotFound };

// The request never got an answer: refused, unreachable, DNS, TLS, reset, bad URL.
class HttpTransportError : public HttpError {
 public:
  explicit HttpTransportError(const std::string& what, bool neverConnected = false,
                              TransportFailureKind kind = TransportFailureKind::other)
      : HttpError(what), neverConnected_(neverConnected), kind_(kind) {}
  // True when no connection was ever opened (refused, unreachable, name not
  // resolved): the request cannot have reached the server.
  bool neverConnected() const { return neverConnected_; }
  // Refused, network or host unreachable, name not found; `other` for the rest.
  TransportFailureKind kind() const { return kind_; }

 private:
  bool neverConnected_ = false;
  TransportFailureKind kind_ = TransportFailureKind::other;
};
// No answer within the call's time limit.
class HttpTimeoutError : public HttpError {
 public:
  explicit HttpTimeoutError(const std::string& what = "request timed out") : HttpError(what) {}
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Content-Type of the body; without it a non-empty body is sent as
  // "application/octet-stream" unless a Content-Type header is given.
  std::optional<std::string> contentType;
  Millis timeout{30000};
  // Cancelling aborts the request with CancelledError.
  std::optional<CancelToken> cancel;

  HttpRequest& json(const nlohmann::json& value);  // body + "application/json"
  HttpRequest& form(const FormFields& fields);     // body + "application/x-www-form-urlencoded"
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // URL that answered (after same-origin redirects).
  std::string url;

  // First header with that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // The same without surrounding whitespace.
  std::optional<std::string> trimmedHeader(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
  // The body as JSON; absent when it does not parse.
  std::optional<nlohmann::json> jsonBody() const;
};

struct HttpClientOptions {
  std::string userAgent = "NelvoVPN-Desktop";
  // Connections kept per host.
  int maxConnsPerHost = 6;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A process-wide client for code that needs no options of its own.
  static HttpClient& shared();

  // Throws HttpTransportError, HttpTimeoutError or CancelledError. The client
  // may be destroyed while calls are in flight (they keep the session alive).
  Task<HttpResponse> send(HttpRequest request);

  Task<HttpResponse> get(std::string url, HttpHeaders headers = {}, Millis timeout = Millis(30000));
  Task<HttpResponse> del(std::string url, HttpHeaders headers = {}, Millis timeout = Millis(30000));
  Task<HttpResponse> post(std::string url, std::string body, std::string contentType, HttpHeaders headers = {},
                          Millis timeout = Millis(30000));
  Task<HttpResponse> put(std::string url, std::string body, std::string contentType, HttpHeaders headers = {},
                         Millis timeout = Millis(30000));
  Task<HttpResponse> patch(std::string url, std::string body, std::string contentType, HttpHeaders headers = {},
                           Millis timeout = Millis(30000));
  Task<HttpResponse> postJson(std::string url, nlohmann::json body, HttpHeaders headers = {},
                              Millis timeout = Millis(30000));
  Task<HttpResponse> putJson(std::string url, nlohmann::json body, HttpHeaders headers = {},
                             Millis timeout = Millis(30000));
  Task<HttpResponse> patchJson(std::string url, nlohmann::json body, HttpHeaders headers = {},
                               Millis timeout = Millis(30000));
  Task<HttpResponse> postForm(std::string url, FormFields fields, HttpHeaders headers = {},
                              Millis timeout = Millis(30000));

  // application/x-www-form-urlencoded encoding of `fields`.
  static std::string formEncode(const FormFields& fields);
  // Percent-encodes `text` as one path segment or query value (RFC 3986 unreserved kept).
  static std::string percentEncode(std::string_view text);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace nelvo::platform
