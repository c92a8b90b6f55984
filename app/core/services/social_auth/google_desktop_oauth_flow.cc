/*
 * Signs the user in through the system browser and turns the result into an id token.
 * obtainIdToken drives one run: it checks the client id and secret, listens on loopback, opens the
 * authorisation URL, waits for the redirect and trades the code for the token. The request handler
 * and the timer share one CallbackWait with it, and whichever ends that first decides the outcome.
 * The listener must be up before the browser opens, or the redirect would find no one. The state
 * ties the callback to this run, and the PKCE verifier ties the token request to the authorisation
 * request.
 */
#include "core/services/social_auth/google_desktop_oauth_flow.h"

#include "core/services/social_auth/google_oauth_config.h"
#include "core/http/sanctum_api_client.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/io/crypto.h"
#include "platform/io/http_client.h"
#include "platform/io/soup_library.h"

namespace nelvo {

using platform::Task;

namespace {

// Builds the what() text: a code alone gives "GoogleDesktopOAuthException(callback_timeout)", a
// code with a message adds ": HTTP 400" or the like inside the brackets.
std::string describeOAuthError(const std::string& code, const std::optional<std::string>& message) {
  if (message) return "GoogleDesktopOAuthException(" + code + ": " + *message + ")";
  return "GoogleDesktopOAuthException(" + code + ")";
}

int& portOverride() {
  static int port = 0;
  return port;
}

// Both the listener and redirectUri() read the port here, so the address given to Google is the
// one being listened on. An override of zero or less means the fixed port.
int loopbackPort() { return portOverride() > 0 ? portOverride() : GoogleDesktopOAuthFlow::kLoopbackPort; }

// One run's loopback wait. Only the first end counts.
struct CallbackWait {
  // Filled in after the server is bound, with no co_await between the two, and before the browser
  // is opened.
  std::string expectedState;
  platform::Completer<std::optional<std::string>> done;
  platform::Timer timer;
  bool ended = false;
  // Does not end the wait; it only changes which error the timer reports.
  bool sawForgedCallback = false;

  // An empty code still counts as an end: obtainIdToken turns it into callback_missing_code.
  void finish(std::optional<std::string> code) {
    if (ended) return;
    ended = true;
    timer.cancel();
    // Resumed in a later turn: the run closes the server, which must not
    // happen inside the server's own request handler.
    auto completer = done;
    // The closure holds its own completer and code rather than this object, so it does not depend
    // on the CallbackWait still existing when it runs.
    platform::post([completer, code]() mutable { completer.complete(std::move(code)); });
  }
  void fail(std::string code, std::optional<std::string> message = std::nullopt) {
    if (ended) return;
    ended = true;
    timer.cancel();
    auto completer = done;
    // The exception is stored, not thrown here: it surfaces at the co_await on `done` in
    // obtainIdToken, outside the request handler or timer that found the failure.
    auto error = std::make_exception_ptr(GoogleDesktopOAuthException(std::move(code), std::move(message)));
    platform::post([completer, error]() mutable { completer.completeError(error); });
  }
};

void respondHtml(SoupServerMessage* msg, bool success) {
  std::string body = std::string("<html><head><title>") + (success ? "Signed in" : "Sign-in failed") +
                     "</title></head><body><p>" +
                     (success ? "You can close this tab and return to NelvoVPN." : "Return to NelvoVPN and try again.") +
                     "</p></body></html>";
  const platform::SoupCalls* soup = platform::soupLibrary();
  soup->server_message_set_status(msg, success ? 200 : 400, nullptr);
  // The body is a local string that ends with this function, so soup must copy it; the 404 text
  // can go uncopied because it is static.
  soup->server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
}

// Tells a missing parameter (none) from an empty one: "code=" yields an empty string, which the
// caller has to handle itself. The value belongs to the table, hence the copy.
std::optional<std::string> param(GHashTable* query, const char* name) {
  if (!query) return std::nullopt;
  auto* v = static_cast<const char*>(g_hash_table_lookup(query, name));
  if (!v) return std::nullopt;
  return std::string(v);
}

// Called by soup from C code, so standard exceptions are caught here instead of unwinding through
// C frames; they end the wait as callback_error.
void handleRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  auto* wait = static_cast<CallbackWait*>(data);
  try {
    // Browsers also ask for paths such as /favicon.ico; these get a 404 and leave the wait
    // untouched.
    if (std::string(path ? path : "") != GoogleDesktopOAuthFlow::kCallbackPath) {
      static const char kNotFound[] = "Not found";
      const platform::SoupCalls* soup = platform::soupLibrary();
      soup->server_message_set_status(msg, 404, nullptr);
      soup->server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, kNotFound, sizeof(kNotFound) - 1);
      return;
    }
    // The server can still be open after the wait has ended, for instance when the user reloads
    // the tab; a late callback gets the failure page and changes nothing.
    if (wait->ended) {
      respondHtml(msg, false);
      return;
    }
    auto state = param(query, "state");
    bool stateMatches = state && platform::constantTimeEquals(*state, wait->expectedState);
    if (!stateMatches) {
      // Anything on this machine can reach the loopback port: a callback that
      // does not carry our state is refused and the real one is still awaited.
      wait->sawForgedCallback = true;
      AppLogger::warning("Desktop Google OAuth callback with a foreign state ignored", "auth");
      respondHtml(msg, false);
      return;
    }
    auto error = param(query, "error");
    // A refusal such as "error=access_denied" ends the run with callback_error and "access_denied"
    // as its message. This comes after the state check, so a foreign request cannot cancel the
    // sign-in. An empty error is ignored and the code decides.
    if (error && !error->empty()) {
      respondHtml(msg, false);
      wait->fail("callback_error", *error);
      return;
    }
    auto code = param(query, "code");
    // "code=" is treated like no code at all: the browser gets the failure page and the run ends
    // with callback_missing_code.
    if (code && code->empty()) code.reset();
    // The page is chosen before the code is moved into finish(). Success here means only that a
    // code arrived; the token exchange may still fail.
    respondHtml(msg, code.has_value());
    AppLogger::auth("Desktop Google OAuth callback received");
    wait->finish(std::move(code));
  } catch (const std::exception& e) {
    AppLogger::error("Desktop Google OAuth callback handler failed", "auth", std::string(e.what()));
    wait->fail("callback_error", std::string(e.what()));
  }
}

// Owns the loopback server of one run; closing drops open connections.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Covers the runs that leave by an exception, such as a failed browser launch or a time-out.
  ~LoopbackServer() { close(); }

  void bind(int port, CallbackWait* wait) {
    const platform::SoupCalls* soup = platform::soupLibrary();
    if (!soup) fail(port, platform::kSoupLibraryMissing);
    server_ = soup->server_new("server-header", "NelvoVPN", nullptr);
    // No path is given, so the handler sees requests for other paths too and answers those with
    // 404 itself. `wait` is passed as a bare pointer without a destroy function: it must outlive
    // the server.
    soup->server_add_handler(server_, nullptr, &handleRequest, wait, nullptr);
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    // The socket address keeps its own reference to the loopback address, so ours can go at once.
    g_object_unref(loopback);
    GError* err = nullptr;
    gboolean ok = soup->server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &err);
    g_object_unref(address);
    if (!ok) {
      std::string what = err ? err->message : "cannot listen";
      if (err) g_error_free(err);
      close();
      fail(port, what);
    }
  }

  // May be called repeatedly: obtainIdToken closes early and the destructor calls this again,
  // finding a null pointer.
  void close() {
    if (!server_) return;
    platform::soupLibrary()->server_disconnect(server_);
    g_object_unref(server_);
    server_ = nullptr;
  }

 private:
  [[noreturn]] static void fail(int port, const std::string& what) {
    AppLogger::error("Desktop Google OAuth loopback bind failed (port " + std::to_string(port) + " in use?): " + what,
                     "auth");
    throw GoogleDesktopOAuthException("loopback_bind_failed", what);
  }

  SoupServer* server_ = nullptr;
};

// Tries twice: first only if the launcher says it can open the URL, then without asking. The
// second try runs after a "no", a failed launch or an exception alike; false comes back only when
// that fails too, or when there is no launcher.
Task<bool> launchAuthUri(std::string url) {
  const auto& opener = GoogleDesktopOAuthFlow::dependencies().urlLauncher;
  auto launcher = opener ? opener() : nullptr;
  if (!launcher) co_return false;
  try {
    bool can = co_await launcher->canLaunch(url);
    if (can) {
      bool opened = co_await launcher->launch(url);
      if (opened) co_return true;
    }
  } catch (const std::exception& e) {
    AppLogger::error(std::string("launchUrl externalApplication failed: ") + e.what(), "auth");
  }
  try {
    bool opened = co_await launcher->launch(url);
    co_return opened;
  } catch (const std::exception& e) {
    AppLogger::error(std::string("launchUrl platformDefault failed: ") + e.what(), "auth");
  }
  co_return false;
}

Task<std::string> exchangeCodeForIdToken(std::string code, std::string secret, std::string verifier) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = GoogleOAuthConfig::tokenEndpoint();
  platform::FormFields fields;
  fields.emplace_back("code", code);
  fields.emplace_back("client_id", GoogleOAuthConfig::clientId());
  fields.emplace_back("client_secret", secret);
  // OAuth requires the same redirect URI as in the authorisation request, so the port must not
  // change between the two.
  fields.emplace_back("redirect_uri", GoogleDesktopOAuthFlow::redirectUri());
  fields.emplace_back("grant_type", "authorization_code");
  fields.emplace_back("code_verifier", verifier);
  request.form(fields);
  auto response = co_await NelvoHttpClient::shared().send(std::move(request));
  if (!response.ok()) {
    // Only the status is logged and reported; the answer's body is left out of both.
    AppLogger::warning("Desktop Google OAuth token exchange failed: HTTP " + std::to_string(response.status), "auth");
    throw GoogleDesktopOAuthException("token_exchange_failed", "HTTP " + std::to_string(response.status));
  }
  // Malformed JSON throws the parser's own exception and a non-object a runtime_error, so callers
  // must expect more than GoogleDesktopOAuthException.
  auto body = nlohmann::json::parse(response.body);
  if (!body.is_object()) throw std::runtime_error("token answer is not a JSON object");
  auto it = body.find("id_token");
  std::string idToken;
  // A missing or null id_token leaves the string empty and is reported below; a value of another
  // type is passed on in its JSON text form.
  if (it != body.end() && !it->is_null()) idToken = it->is_string() ? it->get<std::string>() : it->dump();
  if (idToken.empty()) throw GoogleDesktopOAuthException("token_missing_id_token");
  AppLogger::auth("Desktop Google OAuth token exchange succeeded");
  co_return idToken;
}

}  // namespace

// The base class is initialised first, so the text is built before code and message are moved into
// the members.
GoogleDesktopOAuthException::GoogleDesktopOAuthException(std::string code, std::optional<std::string> message)
    : std::runtime_error(describeOAuthError(code, message)), code_(std::move(code)), message_(std::move(message)) {}

std::string GoogleDesktopOAuthFlow::redirectUri() {
  return "http://127.0.0.1:" + std::to_string(loopbackPort()) + kCallbackPath;
}

void GoogleDesktopOAuthFlow::setLoopbackPortForTesting(int port) { portOverride() = port; }

std::string GoogleDesktopOAuthFlow::newState() { return platform::toBase64Url(platform::secureRandomBytes(32)); }
// 64 random bytes are 512 bits, at 6 bits a character 86 characters, within the 43 to 128 that
// PKCE allows.
std::string GoogleDesktopOAuthFlow::newCodeVerifier() {
  return platform::toBase64Url(platform::secureRandomBytes(64));
}
// Hashes the verifier's characters as sent later in code_verifier, not the random bytes behind
// them; otherwise the server's comparison would fail.
std::string GoogleDesktopOAuthFlow::codeChallenge(const std::string& verifier) {
  return platform::toBase64Url(platform::sha256(verifier));
}

Task<std::string> GoogleDesktopOAuthFlow::obtainIdToken() {
  // A build without a client id cannot sign in with Google: refuse before
  // anything is looked up, bound or opened.
  if (GoogleOAuthConfig::clientId().empty()) {
    AppLogger::warning("Desktop Google OAuth not configured: this build has no Google client id", "auth");
    throw GoogleDesktopOAuthException(
        "missing_client_id",
        "This build has no Google OAuth client id; build it with -DNELVO_GOOGLE_CLIENT_ID=<client id>");
  }
  // Checked before the port is bound, so that the user is not sent through the browser for a code
  // that could not be exchanged.
  std::string secret = GoogleOAuthConfig::resolveWebClientSecret();
  if (secret.empty())
    throw GoogleDesktopOAuthException(
        "missing_client_secret",
        "Install google_oauth_web_client.json (the client-secrets file of the Google web client) in the config "
        "directory beside the nelvovpn executable");

  // Declared before the server so that it is destroyed after it: the request handler holds a bare
  // pointer to it.
  auto wait = std::make_shared<CallbackWait>();
  LoopbackServer server;
  server.bind(loopbackPort(), wait.get());

  wait->expectedState = newState();
  std::string verifier = newCodeVerifier();
  std::string challenge = codeChallenge(verifier);

  // The wait owns the timer and the timer its callback; a strong pointer in there would keep the
  // wait alive through itself.
  std::weak_ptr<CallbackWait> weak = wait;
  // The 300 seconds start before the browser is opened, so a slow launch uses up part of them.
  wait->timer = platform::Timer::oneShot(std::chrono::seconds(kCallbackWaitSeconds), [weak] {
    auto w = weak.lock();
    if (!w) return;
    // Only forged callbacks came: say so rather than a plain time-out.
    if (w->sawForgedCallback)
      w->fail("callback_state_mismatch");
    else
      w->fail("callback_timeout");
  });

  platform::FormFields query;
  query.emplace_back("client_id", GoogleOAuthConfig::clientId());
  query.emplace_back("redirect_uri", redirectUri());
  query.emplace_back("response_type", "code");
  query.emplace_back("scope", "openid email profile");
  query.emplace_back("state", wait->expectedState);
  query.emplace_back("code_challenge", challenge);
  query.emplace_back("code_challenge_method", "S256");
  query.emplace_back("prompt", "select_account");
  std::string url = GoogleOAuthConfig::authorizationEndpoint() + "?" + platform::HttpClient::formEncode(query);

  bool opened = co_await launchAuthUri(url);
  if (!opened) throw GoogleDesktopOAuthException("browser_launch_failed");

  // Resumes with the code, or throws what fail() stored: callback_error, callback_state_mismatch
  // or callback_timeout.
  std::optional<std::string> code = co_await wait->done.wait();
  if (!code || code->empty()) throw GoogleDesktopOAuthException("callback_missing_code");

  auto exchange = exchangeCodeForIdToken(*code, secret, verifier);
  // The port is given up before the token answer is awaited, so it is not held during the network
  // exchange.
  server.close();
  std::string idToken = co_await std::move(exchange);
  co_return idToken;
}

}  // namespace nelvo
