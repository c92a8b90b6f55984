/*
 * Runs an HTTP server on loopback that answers from a table keyed by method and path and logs what
 * it was asked. Each request passes through Impl::handle, which records it, picks a response with
 * answer() and then sends it at once, after a delay, or not until told to. Held messages are
 * paused and kept in one list with a reference each, which the timer callback, answerStalled() or
 * the destructor gives up. The server and the timers work through GLib's main loop, so requests
 * are handled only while that loop runs.
 */
#include "tests/fakes/fake_nelvo_service.h"

#include <libsoup/soup.h>

#include <cctype>
#include <deque>
#include <stdexcept>

namespace nelvo::test {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Plus signs become spaces before the percent escapes are decoded, so an escaped plus survives:
// "a+b%2Bc" gives "a b+c". Where GLib rejects an escape and returns null, the text with only its
// pluses replaced is used.
std::string decodeFormPart(const std::string& s) {
  std::string plus = s;
  for (auto& c : plus)
    if (c == '+') c = ' ';
  char* raw = g_uri_unescape_string(plus.c_str(), nullptr);
  std::string out = raw ? raw : plus;
  g_free(raw);
  return out;
}

// Queued responses are used up one by one before the standing handler gets a turn.
struct Route {
  std::deque<FakeResponse> queued;
  std::optional<FakeHandler> handler;
};

}  // namespace

// The first header with a matching name wins; repeated ones are found only in the headers list.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

// Returns the first match, decoded; a name without "=" gives an empty string, while an absent name
// gives nullopt. With "a=1&b" the first pass reads "a=1" and moves pos to 4, the second reads "b",
// and pos 6 then ends the loop.
std::optional<std::string> FakeRequest::queryParam(const std::string& name) const {
  size_t pos = 0;
  while (pos <= query.size() && !query.empty()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(pos, end - pos);
    size_t eq = part.find('=');
    std::string key = decodeFormPart(part.substr(0, eq));
    if (key == name) return eq == std::string::npos ? std::string() : decodeFormPart(part.substr(eq + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> FakeRequest::json() const {
  // The false argument turns exceptions off, so a malformed or empty body yields a discarded value
  // rather than a throw.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

FakeResponse FakeResponse::json(int status, const nlohmann::json& body) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

FakeResponse FakeResponse::stalled() {
  FakeResponse r;
  r.stall = true;
  return r;
}

struct FakeNelvoService::Impl {
  SoupServer* server = nullptr;
  int port = 0;
  FakeListen family = FakeListen::ipv4;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::optional<FakeHandler> fallback;
  std::vector<FakeRequest> log;
  // Messages held back (stalled or delayed) until they are answered or the service ends.
  std::vector<SoupServerMessage*> held;
  std::vector<guint> timers;

  FakeResponse answer(const FakeRequest& req) {
    // The match is exact and leaves the query out. The path must be registered as the client
    // encodes it, such as "/a%20b".
    auto it = routes.find({req.method, req.path});
    if (it != routes.end()) {
      Route& r = it->second;
      if (!r.queued.empty()) {
        FakeResponse resp = std::move(r.queued.front());
        r.queued.pop_front();
        return resp;
      }
      if (r.handler) return (*r.handler)(req);
    }
    // Also reached by a route whose queue has run dry and which has no handler.
    if (fallback) return (*fallback)(req);
    return FakeResponse::json(404, {{"error", "no route"}});
  }

  static void apply(SoupServerMessage* msg, const FakeResponse& resp) {
    soup_server_message_set_status(msg, static_cast<guint>(resp.status), nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    std::optional<std::string> type;
    for (const auto& [k, v] : resp.headers) {
      // The content type is handed to set_response below, which sets that header itself. The body
      // is copied there because resp may die before libsoup has sent it.
      if (equalsIgnoreCase(k, "Content-Type")) type = v;
      else soup_message_headers_append(h, k.c_str(), v.c_str());
    }
    soup_server_message_set_response(msg, type ? type->c_str() : "text/plain", SOUP_MEMORY_COPY, resp.body.data(),
                                     resp.body.size());
  }

  struct Delayed {
    Impl* impl;
    SoupServerMessage* msg;
    FakeResponse resp;
    guint id = 0;
  };

  static gboolean fireDelayed(gpointer data) {
    auto* d = static_cast<Delayed*>(data);
    apply(d->msg, d->resp);
    soup_server_message_unpause(d->msg);
    auto& held = d->impl->held;
    std::erase(held, d->msg);
    // The id must leave the list, since the source ends with this call and the destructor removes
    // every id still listed. Returning G_SOURCE_REMOVE then makes GLib run the destroy function
    // that frees d.
    std::erase(d->impl->timers, d->id);
    g_object_unref(d->msg);
    return G_SOURCE_REMOVE;
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    FakeRequest req;
    req.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    req.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    req.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.emplace_back(name, value);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (GBytes* bytes = soup_message_body_flatten(body)) {
      gsize n = 0;
      auto* d = static_cast<const char*>(g_bytes_get_data(bytes, &n));
      req.body.assign(d ? d : "", n);
      g_bytes_unref(bytes);
    }
    if (const char* remote = soup_server_message_get_remote_host(msg)) req.remoteHost = remote;
    // Logged before the answer is chosen, so stalled and failing requests are recorded too, and a
    // handler that looks at the log finds its own request there.
    self->log.push_back(req);
    FakeResponse resp;
    // An exception from a handler must not unwind through libsoup's C frames, so it becomes a 500
    // answer carrying its text.
    try {
      resp = self->answer(req);
    } catch (const std::exception& e) {
      resp = FakeResponse::json(500, {{"error", e.what()}});
    }
    if (resp.stall) {
      // Without the pause libsoup would send a reply as soon as this callback returns. The added
      // reference keeps the message alive while it is held. Stalling takes precedence over a
      // delay.
      soup_server_message_pause(msg);
      self->held.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
      return;
    }
    if (resp.delayMs > 0) {
      soup_server_message_pause(msg);
      self->held.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
      auto* d = new Delayed{self, msg, std::move(resp)};
      // The destroy function frees the Delayed both after it fires and when the destructor removes
      // the timer early. Setting the id afterwards is in time, as the callback runs from the main
      // loop.
      d->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(d->resp.delayMs), &fireDelayed, d,
                                 [](gpointer p) { delete static_cast<Delayed*>(p); });
      self->timers.push_back(d->id);
      return;
    }
    apply(msg, resp);
  }
};

FakeNelvoService::FakeNelvoService(FakeListen family) : impl_(std::make_unique<Impl>()) {
  impl_->family = family;
  // raw-paths: record the path exactly as the client encoded it.
  impl_->server = soup_server_new("server-header", "FakeNelvoService", "raw-paths", TRUE, nullptr);
  // The null path makes this one handler serve every path. It receives the Impl pointer, which
  // stays the same for as long as the service lives.
  soup_server_add_handler(impl_->server, nullptr, &Impl::handle, impl_.get(), nullptr);
  GError* err = nullptr;
  // Port 0 lets the system choose a free port, which is read back below, so several services can
  // run side by side.
  if (!soup_server_listen_local(
          impl_->server, 0,
          family == FakeListen::ipv6 ? SOUP_SERVER_LISTEN_IPV6_ONLY : SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::string what = err ? err->message : "unknown";
    if (err) g_error_free(err);
    // A constructor that throws gets no destructor call, so the server is released here.
    g_object_unref(impl_->server);
    throw std::runtime_error("fake service cannot listen: " + what);
  }
  GSList* uris = soup_server_get_uris(impl_->server);
  if (uris) impl_->port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FakeNelvoService::~FakeNelvoService() {
  // Timers go first, so that no delayed answer can fire on messages or an Impl that are being torn
  // down.
  for (guint id : impl_->timers) g_source_remove(id);
  impl_->timers.clear();
  soup_server_disconnect(impl_->server);
  for (auto* msg : impl_->held) g_object_unref(msg);
  impl_->held.clear();
  g_object_unref(impl_->server);
}

std::string FakeNelvoService::baseUrl() const {
  const char* host = impl_->family == FakeListen::ipv6 ? "[::1]" : "127.0.0.1";
  return std::string("http://") + host + ":" + std::to_string(impl_->port);
}
int FakeNelvoService::port() const { return impl_->port; }

void FakeNelvoService::on(const std::string& method, const std::string& path, FakeResponse fixed) {
  // Replaces the standing handler but leaves queued responses in place. The response is copied for
  // each request, so it can be served any number of times.
  impl_->routes[{method, path}].handler = [fixed](const FakeRequest&) { return fixed; };
}

void FakeNelvoService::on(const std::string& method, const std::string& path, FakeHandler handler) {
  impl_->routes[{method, path}].handler = std::move(handler);
}

void FakeNelvoService::onJson(const std::string& method, const std::string& path, int status,
                              const nlohmann::json& body) {
  on(method, path, FakeResponse::json(status, body));
}

void FakeNelvoService::enqueue(const std::string& method, const std::string& path, FakeResponse response) {
  impl_->routes[{method, path}].queued.push_back(std::move(response));
}

void FakeNelvoService::stall(const std::string& method, const std::string& path) {
  on(method, path, FakeResponse::stalled());
}

void FakeNelvoService::setFallback(FakeHandler handler) { impl_->fallback = std::move(handler); }

void FakeNelvoService::answerStalled(const FakeResponse& response) {
  // Delayed answers keep their timers; only the stalled ones are held without one.
  if (!impl_->timers.empty()) throw std::logic_error("answerStalled with delayed answers pending");
  // The list is emptied before the messages resume, so each reference is released once and the
  // destructor finds none of them again.
  std::vector<SoupServerMessage*> held = std::move(impl_->held);
  impl_->held.clear();
  for (auto* msg : held) {
    Impl::apply(msg, response);
    soup_server_message_unpause(msg);
    g_object_unref(msg);
  }
}
void FakeNelvoService::clearRoutes() {
  // Queued responses go with their routes; the request log and the messages already held stay.
  impl_->routes.clear();
  impl_->fallback.reset();
}

// This is the live log, which grows with later requests and is emptied by clearRequests(); the
// filtered overload returns copies.
const std::vector<FakeRequest>& FakeNelvoService::requests() const { return impl_->log; }

std::vector<FakeRequest> FakeNelvoService::requests(const std::string& method, const std::string& path) const {
  std::vector<FakeRequest> out;
  for (const auto& r : impl_->log)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::optional<FakeRequest> FakeNelvoService::lastRequest() const {
  if (impl_->log.empty()) return std::nullopt;
  return impl_->log.back();
}

std::size_t FakeNelvoService::requestCount() const { return impl_->log.size(); }
void FakeNelvoService::clearRequests() { impl_->log.clear(); }

}  // namespace nelvo::test
