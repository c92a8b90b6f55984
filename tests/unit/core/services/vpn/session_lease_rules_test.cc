// The lease's pure rules: the retry pause, the catalogue-removed test and
// the user's text for a refused start.
#include "core/services/vpn/session_lease_coordinator.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace nelvo {
namespace {

using nlohmann::json;

// Builds a refused start the way the coordinator receives it. The pause is a json value, so a case
// can send it as a whole number, a fraction or a text, and leaving it out leaves the data out too.
// That keeps "no pause given" apart from a pause of 0.
NelvoSessionActionResult refused(std::optional<std::string> code, int status, std::optional<json> retryAfter = {},
                                 std::optional<std::string> message = {}) {
  std::optional<json> data;
  // A braced list of one pair whose first part is a text becomes an object with that key, not an
  // array.
  if (retryAfter) data = json{{"retry_after_seconds", *retryAfter}};
  return NelvoSessionActionResult::failure(std::move(code), status, std::move(message), std::move(data));
}

// A given pause is cut to whole seconds, so 2.9 becomes 2000 ms, and held between 500 and 15000
// ms: 20 s gives 15000 and 0 gives 500. Without a usable number a rate limit waits 3000 ms, and
// 1e300, which fits no 64-bit integer, is treated the same way. A network error waits 300 ms times
// the attempt, so the second attempt waits 600.
TEST(SessionLeaseRules, PauseBeforeTheNextStart) {
  struct Case {
    NelvoSessionActionResult result;
    int attempt;
    long ms;
  } cases[] = {
      {refused("rate_limited", 429, 20), 1, 15000}, {refused("Rate_Limited", 429, 0), 2, 500},
      {refused("rate_limited", 429, "7"), 1, 7000}, {refused("rate_limited", 429, 2.9), 1, 2000},
      {refused("rate_limited", 429), 1, 3000},      {refused("network_error", 0), 1, 300},
      {refused("network_error", 0), 2, 600},
      // The service's number is clamped before it becomes milliseconds.
      {refused("rate_limited", 429, json(9223372036854775807LL)), 1, 15000},
      {refused("rate_limited", 429, json(-9223372036854775807LL)), 1, 500},
      {refused("rate_limited", 429, "9223372036854775807"), 1, 15000},
      {refused("rate_limited", 429, 9.0e18), 1, 15000},
      {refused("rate_limited", 429, 1e300), 1, 3000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionLeaseCoordinator::backoffForLeaseRetry(c.result, c.attempt).count(), c.ms)
        << c.result.errorCode.value_or("none") << " attempt " << c.attempt;
}

// Three things can tell that the server is gone: the code in either case, a bare 404, or a message
// saying the server has no config. The last row holds the word config as well, but it is a failure
// of the service and must not count as a removed server.
TEST(SessionLeaseRules, TheServerLeftTheCatalogue) {
  struct Case {
    NelvoSessionActionResult result;
    bool unavailable;
  } cases[] = {
      {refused("SERVER_NOT_FOUND", 422), true},
      {refused("config_not_found", 409), true},
      {refused(std::nullopt, 404), true},
      {refused("conflict", 409, std::nullopt, "This server has no config yet"), true},
      {refused("rate_limited", 429), false},
      {refused("http_500", 500, std::nullopt, "config store down"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionLeaseCoordinator::isCatalogServerUnavailable(c.result), c.unavailable)
        << c.result.errorCode.value_or("none") << " " << c.result.status;
}

// Status and code are both looked at: a 429 without a code and the code too_many_attempts with
// status 400 each give a text about waiting. A code about the session wins over the service's own
// message, as the unauthenticated row shows. The largest 64-bit pause is held to 2147483647, the
// largest 32-bit integer, before it goes into the sentence.
TEST(SessionLeaseRules, TheUsersTextForARefusedStart) {
  const AppLocalizations& l10n = AppLocalizations::forLocale("en");
  struct Case {
    NelvoSessionActionResult result;
    std::string text;
  } cases[] = {
      // Only a refused token or a code that says the session is invalid asks
      // the user to sign in.
      {refused(std::nullopt, 401), "Sign in required"},
      {refused(std::nullopt, 403), "Could not start a VPN session. Please try again."},
      {refused("account_suspended", 403, std::nullopt, "Your account is suspended."), "Your account is suspended."},
      {refused("sanctum_token_required", 400), "Sign in required"},
      {refused("unauthenticated", 403, std::nullopt, "Session invalid"), "Sign in required"},
      // Codes without words of their own are said in the service's words,
      // when they are fit for people.
      {refused("device_limit_reached", 409, std::nullopt, "Too many devices are connected."),
       "Too many devices are connected."},
      {refused("device_limit_reached", 409, std::nullopt, "  "), "Could not start a VPN session. Please try again."},
      {refused("http_500", 500, std::nullopt, "SQLSTATE[HY000]: General error in /var/www/app.php"),
       "Could not start a VPN session. Please try again."},
      {refused("network_error", 0), "Could not reach the session service. Check your connection and try again."},
      {refused("server_unavailable", 409), "That server isn't available"},
      {refused(std::nullopt, 429, 12), "Too many requests. Try again in 12 seconds."},
      {refused(std::nullopt, 429, json(9223372036854775807LL)), "Too many requests. Try again in 2147483647 seconds."},
      {refused("too_many_attempts", 400), "Too many attempts. Please wait a moment and try again."},
      {refused("http_404", 404), "That server isn't available"},
      {refused("teapot", 418), "Could not start a VPN session. Please try again."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionLeaseCoordinator::userMessageForStartFailure(l10n, c.result), c.text)
        << c.result.errorCode.value_or("none") << " " << c.result.status;
}

// Checks the limit on length first, then what is taken out of a message. The line break and the
// tab between the two words become one space, and the direction override, three bytes in UTF-8,
// goes without leaving a gap.
TEST(SessionLeaseRules, TheServicesWordsArePlainTextOfAtMost300Characters) {
  const AppLocalizations& l10n = AppLocalizations::forLocale("en");
  // The text is plain ASCII, so its 10000 bytes are also 10000 characters, far over the limit.
  std::string longWords;
  while (longWords.size() < 10000) longWords += "word ";
  const std::string said = SessionLeaseCoordinator::userMessageForStartFailure(
      l10n, refused("device_limit_reached", 409, std::nullopt, longWords));
  // Counts characters, not bytes: 299 characters of the message and the closing ellipsis make 300,
  // which here is 302 bytes.
  EXPECT_EQ(g_utf8_strlen(said.c_str(), -1), 300);
  // These three bytes are the ellipsis in UTF-8, so the cut text shows that something was left
  // out.
  EXPECT_EQ(said.substr(said.size() - 3), "\xE2\x80\xA6");
  // Markup stays text; line breaks, tabs and direction overrides do not
  // reach the screen.
  EXPECT_EQ(SessionLeaseCoordinator::userMessageForStartFailure(
                l10n, refused("device_limit_reached", 409, std::nullopt, "<b>Too many</b>\n\tdevices\xE2\x80\xAE!")),
            "<b>Too many</b> devices!");
  // Not UTF-8: still something that shows.
  EXPECT_FALSE(SessionLeaseCoordinator::userMessageForStartFailure(
                   l10n, refused("device_limit_reached", 409, std::nullopt, std::string("Too many \xFF devices")))
                   .empty());
}

// The trailing underscore is there because switch is a C++ keyword. It must not reach the wire,
// where the service reads the plain word, while the text form carries the type's name in front.
TEST(SessionStartIntentText, WireAndTextForms) {
  EXPECT_EQ(sessionStartIntentWire(SessionStartIntent::switch_), "switch");
  EXPECT_EQ(toString(SessionStartIntent::failover), "SessionStartIntent.failover");
}

}  // namespace
}  // namespace nelvo
