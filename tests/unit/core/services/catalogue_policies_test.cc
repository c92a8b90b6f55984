/*
 * Pins the rules that decide whether a stored server list or VPN configuration can still be used:
 * age limits, the comparison of two lists, error texts that call for a retry, and the API base a
 * cached list belongs to. The policies are called as static functions on input built in the tests.
 * Tests that depend on age run under a virtual clock, which keeps the time still between taking it
 * and checking it. The envelope test changes a process-wide API base and puts it back at its end.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/constants/server_list_sync_policy.h"
#include "core/services/cache/config_cache_policy.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "platform/async/clock.h"

namespace nelvo {
using namespace std::chrono_literals;

namespace {

// Two rows with the same id are equal until edit changes one, so a diff result can be traced to a
// single field. The edit is a plain function pointer, which a lambda can fill as long as it
// captures nothing.
VpnServerRow policyRow(const std::string& id, void (*edit)(VpnServer&) = nullptr) {
  VpnServer s;
  s.id = id;
  s.name = "Server " + id;
  s.hostname = "h" + id + ".test";
  s.port = 1194;
  s.protocol = "udp";
  if (edit) edit(s);
  return std::make_shared<const VpnServer>(s);
}

}  // namespace

TEST(ServerListSyncPolicyTest, StalenessBoundariesAreStrict) {
  platform::ScopedVirtualClock clock;
  const WallTime now = WallTimes::now();
  struct Case {
    std::chrono::microseconds ago;
    bool soft;
    bool hard;
  };
  // The limits themselves still count as fresh: exactly 45 minutes is not soft stale and exactly 6
  // hours is not expired, while one millisecond more is. The last case lies 10 minutes in the
  // future and counts as fresh.
  for (const Case c : {Case{0us, false, false}, Case{45min, false, false}, Case{45min + 1ms, true, false},
                       Case{6h, true, false}, Case{6h + 1ms, true, true}, Case{-10min, false, false}}) {
    SCOPED_TRACE(c.ago.count());
    EXPECT_EQ(ServerListSyncPolicy::isSoftStale(now - c.ago), c.soft);
    EXPECT_EQ(ServerListSyncPolicy::isHardExpired(now - c.ago), c.hard);
  }
}

TEST(ServerListSyncPolicyTest, DiffSeesWhatTheScreensShowAndIgnoresLoadAndPing) {
  const VpnServerRows before = {policyRow("a"), policyRow("b"), policyRow("c"), policyRow("d"), policyRow("e"), policyRow("f"), policyRow("g")};
  // Row a differs in ping and load and must stay out of the diff; b to f each differ in one field
  // that counts. The second g row carries a changed source, so g is reported as changed.
  const VpnServerRows after = {
      policyRow("a", [](VpnServer& s) { s.pingMs = 99; s.loadPercentage = "80"; }),
      policyRow("b", [](VpnServer& s) { s.hostname = "moved.test"; }),
      policyRow("c", [](VpnServer& s) { s.port = 443; }),
      policyRow("d", [](VpnServer& s) { s.protocol = "tcp"; }),
      policyRow("e", [](VpnServer& s) { s.isActive = false; }),
      policyRow("f", [](VpnServer& s) { s.name = "Renamed"; }),
      policyRow("g"),
      policyRow("g", [](VpnServer& s) { s.source = "partner"; }),  // the later row of an id wins
      policyRow("h"),
  };
  ServerListDiff diff = ServerListSyncPolicy::computeDiff(before, after);
  EXPECT_EQ(diff.added, (std::set<std::string>{"h"}));
  EXPECT_TRUE(diff.removed.empty());
  EXPECT_EQ(diff.changed, (std::set<std::string>{"b", "c", "d", "e", "f", "g"}));
  EXPECT_FALSE(diff.isEmpty());

  ServerListDiff gone = ServerListSyncPolicy::computeDiff(before, {policyRow("a")});
  EXPECT_EQ(gone.removed, (std::set<std::string>{"b", "c", "d", "e", "f", "g"}));
  EXPECT_TRUE(ServerListSyncPolicy::computeDiff(before, before).isEmpty());
}

TEST(ConfigCachePolicyTest, StalenessHashAndRetryableErrors) {
  platform::ScopedVirtualClock clock;
  const WallTime now = WallTimes::now();
  EXPECT_FALSE(ConfigCachePolicy::isSoftStale(now - 24h));
  EXPECT_TRUE(ConfigCachePolicy::isSoftStale(now - 25h));
  // Without a limit of its own a configuration is still usable at 30 days and expired at 31. The
  // one-hour limit in the last check wins over that, so an age of 2 hours is already too much.
  EXPECT_FALSE(ConfigCachePolicy::isHardExpired(now - 24h * 30, std::nullopt));
  EXPECT_TRUE(ConfigCachePolicy::isHardExpired(now - 24h * 31, std::nullopt));
  EXPECT_TRUE(ConfigCachePolicy::isHardExpired(now - 2h, std::chrono::milliseconds(1h)));

  EXPECT_EQ(ConfigCachePolicy::contentHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  VpnServer s;
  s.hostname = "h";
  s.port = 1194;
  EXPECT_EQ(ConfigCachePolicy::endpointFingerprint(s), "h||1194|");

  struct Case {
    const char* text;
    bool retryable;
  };
  for (const Case c : {Case{"TLS Handshake FAILED (check your network)", true}, Case{"VERIFY ERROR: depth=0", true},
                       Case{"Failed to get server configuration for X", true}, Case{"AUTH_FAILED", false},
                       Case{"", false}})
    EXPECT_EQ(ConfigCachePolicy::isStaleConfigRetryableError(c.text), c.retryable) << c.text;

  // Here retryable stands for the expected answer about credentials. The opening tag is enough, in
  // either letter case, but the bare auth-user-pass directive holds no credentials.
  for (const Case c : {Case{"client\n<auth-user-pass>\nu\np\n</auth-user-pass>\n", true},
                       Case{"client\n<AUTH-USER-PASS>\n", true}, Case{"client\nauth-user-pass\n", false}})
    EXPECT_EQ(ConfigCachePolicy::hasInlineCredentials(c.text), c.retryable) << c.text;
}

TEST(ServerListCacheEnvelopeTest, ApiBaseAndScopeDecideWhetherAStoredListCounts) {
  AppConstants::setApiBaseUrlForTesting("https://api.example.test/api/v1");
  // Going through text and back gives the rows the JSON types a stored list would have.
  const nlohmann::json rows = nlohmann::json::parse(nlohmann::json::array({policyRow("a")->toJson()}).dump());
  struct Case {
    const char* what;
    nlohmann::json map;
    bool envelope;
    bool matches;
    ServerListAuthScope scope;
  };
  const std::vector<Case> cases = {
      {"same base, trailing slashes", {{"servers", rows}, {"apiBaseUrl", "https://api.example.test/api/v1//"}}, true,
       true, ServerListAuthScope::anonymous},
      {"old key name", {{"servers", rows}, {"api_base_url", "https://api.example.test/api/v1"}}, true, true,
       ServerListAuthScope::anonymous},
      {"another host", {{"servers", rows}, {"apiBaseUrl", "https://other.test/api/v1"}}, true, false,
       ServerListAuthScope::anonymous},
      {"no base at all", {{"servers", rows}}, true, false, ServerListAuthScope::anonymous},
      {"bearer scope",
       {{"servers", rows}, {"apiBaseUrl", "https://api.example.test/api/v1"}, {"authScope", "bearer"}},
       true,
       true,
       ServerListAuthScope::bearer},
      {"empty list", {{"servers", nlohmann::json::array()}}, false, false, ServerListAuthScope::anonymous},
      {"no list", {{"count", 3}}, false, false, ServerListAuthScope::anonymous},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto envelope = ServerListCacheEnvelope::fromJsonMap(c.map);
    ASSERT_EQ(envelope.has_value(), c.envelope);
    // An empty or absent server list gives no envelope, so there is nothing more to compare. A
    // missing or foreign base still gives one, which then fails to match.
    if (!envelope) continue;
    EXPECT_EQ(envelope->matchesCurrentApi(), c.matches);
    EXPECT_EQ(envelope->authScope, c.scope);
    EXPECT_EQ(envelope->servers.at(0)->id, "a");
  }
  AppConstants::setApiBaseUrlForTesting(std::nullopt);
}

}  // namespace nelvo
