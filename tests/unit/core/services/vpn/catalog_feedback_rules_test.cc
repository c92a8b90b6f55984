// The catalogue feedback's own rules: the reason a failure gives, the stable
// key of a server and the label of the removed-server notice.
#include "core/services/vpn/catalog_feedback_api_service.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/services/vpn/connect_facade.h"
#include "core/services/cache/server_list_store.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

// Wraps the text in a runtime_error without throwing it, so reasonFromError gets the same kind of
// pointer a catch block would hand over. The text is the one thing the rules can match here.
std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }
// A lease refusal carries a code and a status instead of telling words, so these cases reach the
// rules that look at the exception's type and its result.
std::exception_ptr leaseRefused(const std::string& code, int status) {
  return std::make_exception_ptr(SessionLeaseConnectException(NelvoSessionActionResult::failure(code, status)));
}

// The first two rows hold the words of two rules at once and so depend on the order of the rules:
// "Connection timeout: not_found" gives unreachable, while "TLS handshake TIMEOUT" gives timeout.
// The capitals show that case does not matter. A failure that says nothing about the server, such
// as a cancel or a 429, gives no reason.
TEST(CatalogFeedbackRules, TheFirstMatchingRuleGivesTheReason) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<std::string> reason;
  } cases[] = {
      {"timeout before not_found", failure("Connection timeout: not_found"), "unreachable"},
      {"authentication before server not found", failure("AUTHENTICATION Failed; Server not found"), "auth_failed"},
      {"engine refusal", failure("VpnException: auth_failed"), "auth_failed"},
      {"no configuration", failure("Server 9 has no config"), "unreachable"},
      {"unreachable", failure("Network is unreachable"), "unreachable"},
      {"timeout", failure("TLS handshake TIMEOUT"), "timeout"},
      {"anything else", failure("User cancelled"), std::nullopt},
      {"lease refused: server left the catalogue", leaseRefused("server_unavailable", 409), "unreachable"},
      {"lease refused: 404", leaseRefused("gone", 404), "unreachable"},
      {"lease refused for another reason", leaseRefused("rate_limited", 429), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CatalogFeedbackApiService::reasonFromError(c.error), c.reason) << c.name;
}

// An alias with bars in it is the key by itself once trimmed, and the host and address are then
// ignored. The alias "de-fra-01" has no bars, so the key becomes the trimmed, lower-case host
// joined to the address. A blank in either of those two leaves the server without a key.
TEST(CatalogFeedbackRules, StableKeys) {
  struct Case {
    const char* alias;
    const char* first;
    const char* second;
    std::optional<std::string> key;
  } cases[] = {
      {"  de|fra|01 ", "Host.Example", "1.2.3.4", "de|fra|01"},
      {"de-fra-01", " Fra1.Example.NET ", "203.0.113.7", "fra1.example.net|203.0.113.7"},
      {"de-fra-01", "", "203.0.113.7", std::nullopt},
      {"de-fra-01", "host", "  ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CatalogFeedbackApiService::catalogStableKey(c.alias, c.first, c.second), c.key) << c.alias << c.first;
}

// The label is country and city when both are there. Without a city the name is used, as in "Oslo
// 2", except that a name which repeats the country in other capitals gives way to the country's
// own spelling. A row with neither has no label.
TEST(CatalogFeedbackRules, TheNoticeLabelOfAServer) {
  test::AppTestEnv env;
  auto row = [](const char* id, const char* name, const char* country, std::optional<std::string> city) {
    auto s = std::make_shared<VpnServer>();
    s->id = id;
    s->name = name;
    s->country = country;
    s->city = std::move(city);
    return VpnServerRow(s);
  };
  ServerListStore::Commit commit;
  commit.servers = VpnServerRows{row("1", "Frankfurt 1", "Germany", "Frankfurt"), row("2", "germany", "Germany", " "),
                                 row("3", "Edge", "", std::nullopt), row("4", "", "", std::nullopt)};
  // Server 5 is in the commit as the selected one and not in the list, so the lookup has to cover
  // both places. Server 6 is in neither and gets no label.
  commit.selected = row("5", "Oslo 2", "Norway", std::nullopt);
  AppServices::current().serverList().commit(commit);
  struct Case {
    const char* id;
    std::optional<std::string> label;
  } cases[] = {{"1", "Germany \u00B7 Frankfurt"}, {"2", "Germany"}, {"3", "Edge"},
               {"4", std::nullopt},               {"5", "Oslo 2"},  {"6", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(env.services().catalogFeedback()._labelForServer(c.id), c.label) << c.id;
}

// The loopback address has a route even on a machine without a network, so the result does not
// depend on where the test runs. A host name or an empty text answers false.
TEST(CatalogFeedbackRules, ARouteOutsideTheTunnelIsFoundOnlyForAnAddress) {
  EXPECT_TRUE(CatalogFeedbackApiService::hasRouteOutsideTunnel("127.0.0.1"));
  EXPECT_FALSE(CatalogFeedbackApiService::hasRouteOutsideTunnel("fra1.example.net"));
  EXPECT_FALSE(CatalogFeedbackApiService::hasRouteOutsideTunnel(""));
}

}  // namespace
}  // namespace nelvo
