/*
 * Runs HTTP requests through libsoup's asynchronous calls and presents them as coroutine tasks.
 * The convenience methods fill in a request and pass it to send, whose coroutine performs one
 * exchange per redirect hop. Timer, cancel callback and libsoup's completion callback share an
 * exchange object: the first two only trigger its cancellable, and the third stores the outcome
 * and wakes the coroutine. The coroutine then turns a missing body into an exception, or returns
 * the response, or goes on to the next hop within the same deadline.
 */
#include "platform/io/http_client.h"

#include <cctype>

#include "platform/async/completer.h"
#include "platform/async/errors.h"
#include "platform/async/io_activity.h"
#include "platform/io/gobject_ref.h"
#include "platform/io/json_read.h"
#include "platform/io/soup_library.h"

namespace nelvo::platform {

using detail::GErrorHolder;
using detail::GRef;

namespace {

// Hops count from 0 and a redirect is followed while the hop is below 5, so one call makes at most
// six requests; a redirect on the sixth goes to the caller as it is.
constexpr int kMaxRedirects = 5;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Refuses space, control characters, colon and bytes outside ASCII, which would break the header
// line apart or make it ambiguous.
bool validHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  return true;
}

// A CR or LF could end the line and start another header, and a NUL would cut the value short when
// it is passed as a C string. An empty value is accepted.
bool validHeaderValue(const std::string& value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// A URI without a port gets its scheme's default, so an https URI with no port and one with :443
// count as the same origin.
int effectivePort(GUri* uri) {
  int port = g_uri_get_port(uri);
  if (port > 0) return port;
  const char* scheme = g_uri_get_scheme(uri);
  if (scheme && g_ascii_strcasecmp(scheme, "https") == 0) return 443;
  return 80;
}

// A missing scheme or host counts as a different origin, which makes the caller stop following the
// redirect.
bool sameOrigin(GUri* a, GUri* b) {
  const char* sa = g_uri_get_scheme(a);
  const char* sb = g_uri_get_scheme(b);
  const char* ha = g_uri_get_host(a);
  const char* hb = g_uri_get_host(b);
  if (!sa || !sb || !ha || !hb) return false;
  return g_ascii_strcasecmp(sa, sb) == 0 && g_ascii_strcasecmp(ha, hb) == 0 && effectivePort(a) == effectivePort(b);
}

// One exchange (request + whole body) in flight.
struct Exchange {
  GRef<SoupMessage> msg;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  // Completed in onSent alone. A timeout or cancellation therefore ends the wait only after
  // libsoup has finished the operation.
  Completer<void> done;
  // Owned here, as is the error. Null after completion means that the exchange failed.
  GBytes* body = nullptr;
  GError* error = nullptr;
  // These two flags record who triggered the cancellable; the GError libsoup reports is the same
  // in both cases.
  bool timedOut = false;
  bool cancelled = false;
  // Id of the pending timeout source, 0 when there is none.
  guint timer = 0;
  ~Exchange() {
    if (body) g_bytes_unref(body);
    if (error) g_error_free(error);
  }
};

void onSent(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes back the heap-allocated shared_ptr passed as user data, so the exchange stays alive
  // until this callback ends, whether or not the coroutine still holds it.
  std::unique_ptr<std::shared_ptr<Exchange>> holder(static_cast<std::shared_ptr<Exchange>*>(data));
  auto ex = *holder;
  // The source is the session the exchange was sent on.
  ex->body = soupLibrary()->session_send_and_read_finish(reinterpret_cast<SoupSession*>(source), res, &ex->error);
  // The timer holds a raw pointer to the exchange and must be gone before the exchange can be
  // destroyed. If it has fired, the id is already 0 and no stale source is removed.
  if (ex->timer) {
    g_source_remove(ex->timer);
    ex->timer = 0;
  }
  ex->done.complete();
}

// Clears the id because returning G_SOURCE_REMOVE destroys the source. The coroutine is not woken
// here: cancelling makes libsoup finish, and onSent does the rest.
gboolean onTimeout(gpointer data) {
  auto* ex = static_cast<Exchange*>(data);
  ex->timer = 0;
  ex->timedOut = true;
  g_cancellable_cancel(ex->cancellable.get());
  return G_SOURCE_REMOVE;
}

// Builds a new message for one hop and throws HttpTransportError on a bad URL, header or content
// type, before that hop is sent.
GRef<SoupMessage> buildMessage(const SoupCalls& soup, const std::string& method, const std::string& url,
                               const HttpRequest& req, bool withBody) {
  GErrorHolder err;
  GUri* uri = g_uri_parse(url.c_str(), kUriFlags, err.out());
  if (!uri) throw HttpTransportError("invalid URL: " + std::string(err.message()));
  const char* scheme = g_uri_get_scheme(uri);
  // Parsing alone accepts other schemes and an empty host, so both are refused here.
  if (!scheme || (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) ||
      !g_uri_get_host(uri) || !*g_uri_get_host(uri)) {
    g_uri_unref(uri);
    throw HttpTransportError("invalid URL: " + url);
  }
  GRef<SoupMessage> msg(soup.message_new_from_uri(method.c_str(), uri));
  g_uri_unref(uri);
  // sendImpl follows redirects itself, because it has to compare origins before headers and body
  // are sent again.
  soup.message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup.message_get_request_headers(msg.get());
  std::optional<std::string> headerContentType;
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderName(name) || !validHeaderValue(value)) throw HttpTransportError("invalid header: " + name);
    // Held back from the plain headers, since setting the body also sets the content type;
    // appending it as well could send it twice. If it is given more than once, the last one wins.
    if (equalsIgnoreCase(name, "Content-Type")) {
      headerContentType = value;
      continue;
    }
    soup.message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (withBody) {
    // The request's own contentType wins over a Content-Type header, and the generic binary type
    // is used when neither is set.
    std::string type = req.contentType ? *req.contentType
                                       : headerContentType ? *headerContentType : "application/octet-stream";
    // req.contentType has not been through the header loop, so it is checked here.
    if (!validHeaderValue(type)) throw HttpTransportError("invalid content type");
    // g_bytes_new copies the body and the message keeps its own reference, so ours is dropped at
    // once.
    GBytes* bytes = g_bytes_new(req.body.data(), req.body.size());
    soup.message_set_request_body_from_bytes(msg.get(), type.c_str(), bytes);
    g_bytes_unref(bytes);
  } else if (headerContentType) {
    soup.message_headers_replace(headers, "Content-Type", headerContentType->c_str());
  }
  return msg;
}

// Expects an upper-case method. POST, PUT and PATCH count as having a body even when it is empty,
// so they still carry a content type.
bool methodHasBody(const std::string& method, const HttpRequest& req) {
  if (!req.body.empty()) return true;
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  // Made with the first request, which is also when libsoup is loaded.
  GRef<SoupSession> session;

  // One session serves all calls of the client, which lets connections be reused. The overall
  // limit is four times the per-host limit but at least 10: 2 per host gives 10, 6 per host gives
  // 24.
  SoupSession* sessionFor(const SoupCalls& soup) {
    // The session's own time-outs are off: each call has its own limit. Its
    // user-agent property is off too: it would replace the caller's header.
    if (!session)
      session = GRef<SoupSession>(soup.session_new_with_options(
          "user-agent", nullptr, "max-conns-per-host", options.maxConnsPerHost, "max-conns",
          std::max(options.maxConnsPerHost * 4, 10), "timeout", 0u, "idle-timeout", 60u, nullptr));
    return session.get();
  }
};

namespace {

// Both parameters are taken by value so that the coroutine frame owns them across suspensions; the
// HttpClient itself may be destroyed while the call runs.
Task<HttpResponse> sendImpl(std::shared_ptr<HttpClient::Impl> impl, HttpRequest req) {
  if (req.cancel && req.cancel->isCancelled()) throw CancelledError();
  std::string method = req.method;
  // Later checks compare with upper-case names, so "post" must become "POST" first.
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string url = req.url;
  bool withBody = methodHasBody(method, req);
  // A negative limit is treated as 0, which expires as soon as the main loop handles the timer.
  const auto timeoutMs = req.timeout.count() < 0 ? 0 : req.timeout.count();
  // The limit covers the whole call, redirects included.
  const gint64 deadline = g_get_monotonic_time() + timeoutMs * 1000;

  const SoupCalls* soup = soupLibrary();
  if (!soup) throw HttpTransportError(kSoupLibraryMissing);
  SoupSession* session = impl->sessionFor(*soup);

  for (int hop = 0;; ++hop) {
    auto ex = std::make_shared<Exchange>();
    ex->msg = buildMessage(*soup, method, url, req, withBody);
    SoupMessageHeaders* requestHeaders = soup->message_get_request_headers(ex->msg.get());
    // The client-wide user agent is only a fallback for requests that bring no User-Agent header.
    if (!soup->message_headers_get_one(requestHeaders, "User-Agent") && !impl->options.userAgent.empty())
      soup->message_headers_append(requestHeaders, "User-Agent", impl->options.userAgent.c_str());
    // Each hop gets what remains of the limit: with 30000 ms in all and 12000 ms spent on the
    // first hop, the second gets 18000 ms. Without the clamp a negative rest would become a huge
    // unsigned timeout.
    gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    if (left < 0) left = 0;
    ex->timer = g_timeout_add(static_cast<guint>(left), &onTimeout, ex.get());
    std::uint64_t cancelReg = 0;
    if (req.cancel) {
      // A weak reference keeps the registration from prolonging the exchange's life. The
      // completion check makes a cancel that arrives after the answer leave the exchange alone.
      std::weak_ptr<Exchange> weak = ex;
      cancelReg = req.cancel->onCancel([weak] {
        if (auto e = weak.lock(); e && !e->done.isCompleted()) {
          e->cancelled = true;
          g_cancellable_cancel(e->cancellable.get());
        }
      });
    }
    // The C callback takes only a plain pointer, so a heap copy of the shared_ptr carries shared
    // ownership to onSent, which deletes it.
    soup->session_send_and_read_async(session, ex->msg.get(), G_PRIORITY_DEFAULT, ex->cancellable.get(),
                                     &onSent, new std::shared_ptr<Exchange>(ex));
    {
      IoActivityScope io;
      co_await ex->done.wait();
    }
    // Removed after each hop, so callbacks of finished exchanges do not pile up on a cancel object
    // that outlives them.
    if (req.cancel && cancelReg) req.cancel->removeCallback(cancelReg);

    // An empty answer still has a GBytes object. Testing the body rather than the flags keeps an
    // answer that arrived although the timer or a cancel had fired.
    if (!ex->body) {
      // The flags come before the GError, which would report just a cancelled operation. When both
      // are set, the timeout wins.
      if (ex->timedOut) throw HttpTimeoutError("no answer from " + url + " within " + std::to_string(timeoutMs) + " ms");
      if (ex->cancelled) throw CancelledError();
      if (ex->error && g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        throw HttpTimeoutError(ex->error->message);
      // Errors raised before a connection existed mean nothing reached the server.
      const bool neverConnected =
          ex->error && (g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
                        g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
                        g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
                        g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND) ||
                        ex->error->domain == G_RESOLVER_ERROR);
      // Resets, TLS failures and the like stay "other". The three named kinds cover the same
      // errors as neverConnected, so a kind other than "other" implies that no connection existed.
      TransportFailureKind kind = TransportFailureKind::other;
      if (ex->error) {
        if (g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
          kind = TransportFailureKind::refused;
        else if (g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
                 g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE))
          kind = TransportFailureKind::unreachable;
        else if (g_error_matches(ex->error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND) ||
                 ex->error->domain == G_RESOLVER_ERROR)
          kind = TransportFailureKind::nameNotFound;
      }
      throw HttpTransportError(ex->error && ex->error->message ? ex->error->message : "request failed",
                               neverConnected, kind);
    }

    HttpResponse response;
    // An HTTP error status is not an exception: a 404 or 500 is returned like a 200.
    response.status = static_cast<int>(soup->message_get_status(ex->msg.get()));
    response.url = url;
    SoupMessageHeadersIter iter;
    soup->message_headers_iter_init(&iter, soup->message_get_response_headers(ex->msg.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup->message_headers_iter_next(&iter, &name, &value)) response.headers.emplace_back(name, value);
    gsize n = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(ex->body, &n));
    // The data pointer may be null for an empty body, which assign must not be given.
    response.body.assign(data ? data : "", n);

    const int s = response.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    auto location = response.header("Location");
    if (!redirect || !location || hop >= kMaxRedirects) co_return response;
    GErrorHolder err;
    GUri* base = soup->message_get_uri(ex->msg.get());
    // Location may be relative: "/c" received from "/a/b" leads to "/c" on the same host. One that
    // cannot be parsed leaves the redirect response to the caller.
    GUri* next = g_uri_parse_relative(base, location->c_str(), kUriFlags, err.out());
    if (!next) co_return response;
    const bool same = sameOrigin(base, next);
    char* nextText = g_uri_to_string(next);
    g_uri_unref(next);
    // Copied so that the GLib string can be freed before the returns below.
    std::string nextUrl = nextText ? nextText : "";
    g_free(nextText);
    // Another origin never sees our headers or body: the caller gets the 3xx.
    if (!same || nextUrl.empty()) co_return response;
    // After 301, 302 or 303 a POST continues as a GET without its body, while HEAD stays HEAD. 307
    // and 308 skip this block and repeat method and body unchanged.
    if (s == 301 || s == 302 || s == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      withBody = false;
      req.body.clear();
    }
    url = std::move(nextUrl);
  }
}

// An ordinary function, not a coroutine: it fills in the request and returns the task of send. An
// absent body leaves the request's body empty.
Task<HttpResponse> sendWith(HttpClient& client, std::string method, std::string url, HttpHeaders headers,
                            std::optional<std::string> body, std::optional<std::string> contentType, Millis timeout) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers = std::move(headers);
  if (body) req.body = std::move(*body);
  req.contentType = std::move(contentType);
  req.timeout = timeout;
  return client.send(std::move(req));
}

}  // namespace

HttpRequest& HttpRequest::json(const nlohmann::json& value) {
  // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw. The
  // method is not touched, so the caller sets it separately.
  body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  contentType = "application/json";
  return *this;
}

HttpRequest& HttpRequest::form(const FormFields& fields) {
  body = HttpClient::formEncode(fields);
  contentType = "application/x-www-form-urlencoded";
  return *this;
}

// Gives the first match only; to see a repeated header such as Set-Cookie in full, walk the
// headers list.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> HttpResponse::trimmedHeader(std::string_view name) const {
  auto value = header(name);
  if (!value) return std::nullopt;
  return ModelJson::trim(*value);
}

// An empty or malformed body gives nullopt, whereas the text "null" gives a present value that
// holds JSON null.
std::optional<nlohmann::json> HttpResponse::jsonBody() const {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
  static HttpClient* client = new HttpClient();  // lives for the process
  return *client;
}

// Passes a copy of the shared_ptr, which keeps options and session alive for as long as the task
// needs them.
Task<HttpResponse> HttpClient::send(HttpRequest request) { return sendImpl(impl_, std::move(request)); }

Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers, Millis timeout) {
  return sendWith(*this, "GET", std::move(url), std::move(headers), std::nullopt, std::nullopt, timeout);
}
Task<HttpResponse> HttpClient::del(std::string url, HttpHeaders headers, Millis timeout) {
  return sendWith(*this, "DELETE", std::move(url), std::move(headers), std::nullopt, std::nullopt, timeout);
}
Task<HttpResponse> HttpClient::post(std::string url, std::string body, std::string contentType, HttpHeaders headers,
                                    Millis timeout) {
  return sendWith(*this, "POST", std::move(url), std::move(headers), std::move(body), std::move(contentType),
                  timeout);
}
Task<HttpResponse> HttpClient::put(std::string url, std::string body, std::string contentType, HttpHeaders headers,
                                   Millis timeout) {
  return sendWith(*this, "PUT", std::move(url), std::move(headers), std::move(body), std::move(contentType),
                  timeout);
}
Task<HttpResponse> HttpClient::patch(std::string url, std::string body, std::string contentType,
                                     HttpHeaders headers, Millis timeout) {
  return sendWith(*this, "PATCH", std::move(url), std::move(headers), std::move(body), std::move(contentType),
                  timeout);
}
Task<HttpResponse> HttpClient::postJson(std::string url, nlohmann::json body, HttpHeaders headers, Millis timeout) {
  return post(std::move(url), body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json",
              std::move(headers), timeout);
}
Task<HttpResponse> HttpClient::putJson(std::string url, nlohmann::json body, HttpHeaders headers, Millis timeout) {
  return put(std::move(url), body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json",
             std::move(headers), timeout);
}
Task<HttpResponse> HttpClient::patchJson(std::string url, nlohmann::json body, HttpHeaders headers, Millis timeout) {
  return patch(std::move(url), body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
               "application/json", std::move(headers), timeout);
}
Task<HttpResponse> HttpClient::postForm(std::string url, FormFields fields, HttpHeaders headers, Millis timeout) {
  return post(std::move(url), formEncode(fields), "application/x-www-form-urlencoded", std::move(headers), timeout);
}

// Works byte by byte, so each byte of a UTF-8 sequence is escaped on its own. A slash is 0x2F: the
// high half 2 and low half 15 give "%2F". A space becomes "%20", not "+".
std::string HttpClient::percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Fields keep their iteration order, and an empty value still gets its "=": q with "a b" and n
// with "" give "q=a%20b&n=".
std::string HttpClient::formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += percentEncode(k);
    out += '=';
    out += percentEncode(v);
  }
  return out;
}

}  // namespace nelvo::platform
