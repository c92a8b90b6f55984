// The public location against three loopback services, one per answer
// shape, on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/constants/app_constants.h"
#include "core/services/location/location_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/scripted_platform_vpn.h"

namespace nelvo {
namespace {

using json = nlohmann::json;
using platform::Millis;
using test::FakeResponse;

// The first two services share a path, so a test tells them apart by the fake that got the request
// and not by the path.
const std::string kFirstPath = "/json";
const std::string kSecondPath = "/json";
const std::string kThirdPath = "/v1/ip/geo.json";

// Drives the LocationService of the test's own AppTestEnv. Three fakes are asked in order until
// one gives a usable country, and a scripted engine supplies the VPN stages that may hold a lookup
// back. Results are read from the service's fields at once, while broadcasts arrive only after
// settle.
class LocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialect decides which fields are read: the first service needs country_name, the second
    // gives only a code in country, and the third gives country and country_code.
    AppConstants::setGeolocationServicesForTesting(std::vector<GeolocationServiceEntry>{
        {first.baseUrl(), GeolocationDialect::countryName},
        {second.baseUrl(), GeolocationDialect::countryCode},
        {third.baseUrl(), GeolocationDialect::geoJson},
    });
    // Subscribed before any lookup, so that received holds every broadcast of the test.
    broadcasts = service().locationStream().listen([this](const auto& m) { received.push_back(m); });
    // The real VPN service of this test's services, on an engine whose
    // stages the test plays; its start-up lines are not the lookup's.
    vpn = UnifiedVpnService::bootstrap();
    platform::runTask(vpn->initialize());
    // Delivers the log lines posted during start-up before the log listener below exists;
    // otherwise they would land in logLines and break the checks that a lookup is silent.
    settle();
    logs = AppLogger::appLogStream().listen([this](const std::string& l) { logLines.push_back(l); });
  }
  void TearDown() override { AppConstants::setGeolocationServicesForTesting(std::nullopt); }

  LocationService& service() { return AppServices::current().locationService(); }
  // Suits lookups that end without help from the clock. One that waits for a request timeout would
  // hang here, since virtual time moves only when a test advances it, so such tests spawn the
  // lookup instead.
  void lookup() { platform::runTask(service().getCurrentLocation()); }
  // Lets posted deliveries run.
  void settle() { clock->runPending(); }
  std::size_t requestsToAll() const { return first.requestCount() + second.requestCount() + third.requestCount(); }

  // Declared first, so that the environment and the services below are built on virtual time and
  // are destroyed before the clock.
  platform::ScopedVirtualClock clock;
  test::FakeNelvoService first, second, third;
  // Has to stand before env, whose initializer passes it to options; members are initialized in
  // the order of their declaration.
  std::shared_ptr<test::ScriptedPlatformVpn> engine = std::make_shared<test::ScriptedPlatformVpn>();
  test::AppTestEnv env{options(engine)};
  std::shared_ptr<UnifiedVpnService> vpn;
  // Static because it runs while the fixture is still being built. The factory hands out the same
  // engine on each call, so stages added through the fixture's pointer reach the VPN service.
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }
  std::vector<LocationService::LocationBroadcast> received;
  std::vector<std::string> logLines;
  platform::Subscription broadcasts;
  platform::Subscription logs;
};

TEST_F(LocationServiceTest, InitialValuesBeforeAnyLookup) {
  EXPECT_EQ(service().location, "Unknown");
  EXPECT_EQ(service().ip, "Unknown");
  EXPECT_EQ(service().countryCode, "XX");
  EXPECT_EQ(service().flag, "\U0001F30D");
  // Empty only until the first lookup; a failed lookup sets the flag URL for XX instead.
  EXPECT_EQ(service().flagUrl, "");
  EXPECT_FALSE(service().isFetching);
}

TEST_F(LocationServiceTest, AnswerWithoutCountryIsPassedOverAndTheNextWins) {
  // Has an address and a city but no country_name, so nothing of this answer may be kept.
  first.onJson("GET", kFirstPath, 200, {{"ip", "203.0.113.7"}, {"city", "Berlin"}});
  second.onJson("GET", kSecondPath, 200, {{"ip", "203.0.113.7"}, {"city", "Berlin"}, {"country", "DE"}});
  third.onJson("GET", kThirdPath, 200, {{"ip", "198.51.100.1"}, {"city", "Paris"}, {"country", "France"}});
  service().configure(vpn);
  lookup();

  // The second dialect has no country name, so the code stands in for it: city Berlin and country
  // DE give "Berlin, DE".
  EXPECT_EQ(service().location, "Berlin, DE");
  EXPECT_EQ(service().ip, "203.0.113.7");
  EXPECT_EQ(service().countryCode, "DE");
  EXPECT_EQ(service().flag, "\U0001F1E9\U0001F1EA");
  EXPECT_EQ(service().flagUrl, AppConstants::getFlagUrl("DE"));
  EXPECT_FALSE(service().isFetching);
  // The lookup stops at the first usable answer, so the third service is left alone although it
  // has one ready.
  EXPECT_EQ(third.requestCount(), 0u);
  for (const auto* fake : {&first, &second}) {
    ASSERT_EQ(fake->requestCount(), 1u);
    EXPECT_EQ(fake->lastRequest()->method, "GET");
    EXPECT_EQ(fake->lastRequest()->path, "/json");
    EXPECT_EQ(fake->lastRequest()->header("Accept"), "application/json");
  }
  EXPECT_TRUE(received.empty()) << "delivery belongs to a later loop turn";
  settle();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (LocationService::LocationBroadcast{{"location", "Berlin, DE"},
                                                              {"ip", "203.0.113.7"},
                                                              {"countryCode", "DE"},
                                                              {"flag", "\U0001F1E9\U0001F1EA"},
                                                              {"flagUrl", AppConstants::getFlagUrl("DE")}}));
}

// Each bad answer of the first service sends the lookup on, silently; the
// second has no route (404) and the third answers.
TEST_F(LocationServiceTest, EveryKindOfBadAnswerMovesOnToTheNextService) {
  struct Case {
    const char* name;
    FakeResponse answer;
  };
  // The three rows with a status other than 200 carry a good country, so only the status can rule
  // them out. In the invalid UTF-8 row the byte fc stands alone, which no UTF-8 text allows, so
  // the body fails as a whole even though its country is plain ASCII.
  const Case cases[] = {
      {"server error", FakeResponse{500, {}, R"({"country_name":"Germany"})"}},
      {"not found", FakeResponse{404, {}, R"({"country_name":"Germany"})"}},
      {"created is no 200", FakeResponse{201, {}, R"({"country_name":"Germany"})"}},
      {"not JSON", FakeResponse{200, {}, "<html>Germany</html>"}},
      {"invalid UTF-8", FakeResponse{200, {}, "{\"city\":\"M\xfcnchen\",\"country_name\":\"Germany\"}"}},
      {"a JSON array", FakeResponse{200, {}, R"([{"country_name":"Germany"}])"}},
      {"an object without a country", FakeResponse{200, {}, R"({"ip":"203.0.113.9","city":"Berlin"})"}},
      {"an empty country", FakeResponse{200, {}, R"({"ip":"203.0.113.9","country_name":""})"}},
      {"a stall past the limit", FakeResponse::stalled()},
  };
  third.onJson("GET", kThirdPath, 200,
               {{"ip", "198.51.100.1"}, {"city", "Paris"}, {"country", "France"}, {"country_code", "FR"}});
  service().configure(vpn);
  for (const auto& c : cases) {
    // The counts and log lines checked below belong to one case, so everything the previous case
    // left on the first and third fakes is cleared.
    first.clearRoutes();
    first.clearRequests();
    third.clearRequests();
    logLines.clear();
    first.on("GET", kFirstPath, c.answer);
    if (c.answer.stall) {
      bool done = false;
      // The lambda takes its inputs as parameters and captures nothing. A coroutine keeps its
      // parameters in its own frame, while captures live in the lambda object, which is gone after
      // this statement although the coroutine goes on.
      platform::spawn([](LocationService& s, bool& flag) -> platform::Task<void> {
        co_await s.getCurrentLocation();
        flag = true;
      }(service(), done));
      // The clock may move only after the request has arrived; advancing earlier could pass before
      // the request's timeout is running, and the lookup would then stall for good.
      ASSERT_TRUE(platform::runLoopUntil([&] { return first.requestCount() == 1; })) << c.name;
      const auto before = clock->monotonicNow();
      clock->advance(LocationService::kRequestTimeout);
      ASSERT_TRUE(platform::runLoopUntil([&] { return done; })) << c.name;
      // Measured on the virtual clock, so it bounds the timeout itself and not the speed of the
      // machine.
      EXPECT_LE(clock->monotonicNow() - before, Millis(5000)) << c.name;
    } else {
      lookup();
    }
    EXPECT_EQ(service().location, "Paris, France") << c.name;
    EXPECT_EQ(service().countryCode, "FR") << c.name;
    EXPECT_EQ(third.requestCount(), 1u) << c.name;
    settle();
    // Passing over a service is normal and must leave no log line, whatever the kind of bad
    // answer.
    EXPECT_TRUE(logLines.empty()) << c.name << ": " << (logLines.empty() ? "" : logLines[0]);
  }
}

TEST_F(LocationServiceTest, AllServicesDownGiveTheFailureRecordAndOneBroadcastWithinFifteenSeconds) {
  for (auto* fake : {&first, &second, &third}) fake->setFallback([](const auto&) { return FakeResponse::stalled(); });
  bool done = false;
  platform::spawn([](LocationService& s, bool& flag) -> platform::Task<void> {
    co_await s.getCurrentLocation();
    flag = true;
  }(service(), done));
  const auto start = clock->monotonicNow();
  // Each round waits until the next service has its request and then lets one timeout pass. With
  // at most 5 seconds for each service, the three rounds stay within 3 x 5 = 15 seconds.
  for (auto* fake : {&first, &second, &third}) {
    ASSERT_TRUE(platform::runLoopUntil([&] { return fake->requestCount() == 1; }));
    // The flag stays set between services and falls only when the whole lookup ends.
    EXPECT_TRUE(service().isFetching);
    clock->advance(LocationService::kRequestTimeout);
  }
  ASSERT_TRUE(platform::runLoopUntil([&] { return done; }));
  EXPECT_LE(clock->monotonicNow() - start, Millis(15000));
  EXPECT_EQ(service().location, "Unknown, Check connection");
  EXPECT_EQ(service().ip, "Unable to detect");
  EXPECT_EQ(service().countryCode, "XX");
  EXPECT_EQ(service().flag, "\U0001F30D");
  EXPECT_EQ(service().flagUrl, AppConstants::getFlagUrl("XX"));
  EXPECT_FALSE(service().isFetching);
  settle();
  // One broadcast for the lookup, not one for each service that failed.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at("location"), "Unknown, Check connection");
}

TEST_F(LocationServiceTest, ASecondCallDuringALookupReturnsAtOnceAndBroadcastsNothing) {
  first.on("GET", kFirstPath, FakeResponse{200, {}, R"({"ip":"203.0.113.7","city":"Berlin","country_name":"Germany","country_code":"DE"})", false, 300});
  bool firstDone = false;
  platform::spawn([](LocationService& s, bool& flag) -> platform::Task<void> {
    co_await s.getCurrentLocation();
    flag = true;
  }(service(), firstDone));
  // Waits until the first lookup is truly under way, so that the second call meets the isFetching
  // flag and not an idle service.
  ASSERT_TRUE(platform::runLoopUntil([&] { return first.requestCount() == 1; }));
  ASSERT_TRUE(service().isFetching);
  lookup();  // returns without waiting for the running one
  // Still false after the second call has returned, which proves that this call did not wait for
  // the running lookup.
  EXPECT_FALSE(firstDone);
  EXPECT_EQ(first.requestCount(), 1u);
  ASSERT_TRUE(platform::runLoopUntil([&] { return firstDone; }));
  settle();
  // Only the first lookup broadcasts; the call that was turned away adds nothing.
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(service().location, "Berlin, Germany");
  EXPECT_EQ(requestsToAll(), 1u);
}

TEST_F(LocationServiceTest, TunnelSetUpAndRunningSwitchGuardTheLookup) {
  first.onJson("GET", kFirstPath, 200, {{"ip", "203.0.113.7"}, {"city", "Berlin"}, {"country_name", "Germany"}});
  // Gives the lookup the VPN service whose state it checks; without this call the guard does not
  // apply.
  service().configure(vpn);
  // Each state comes from a stage the engine reports.
  struct Case {
    std::string stage;
    VpnConnectionState state;
    bool switching;
    bool runs;
  };
  // The four set-up states block a lookup by themselves. Connected and error block it only during
  // a server switch, and a disconnected tunnel lets it run even then.
  const Case cases[] = {
      {"connecting", VpnConnectionState::connecting, false, false},
      {"prepare", VpnConnectionState::preparing, false, false},
      {"wait_connection", VpnConnectionState::waitingConnection, false, false},
      {"authenticating", VpnConnectionState::authenticating, false, false},
      {"connected", VpnConnectionState::connected, true, false},
      {"error", VpnConnectionState::error, true, false},
      {"disconnected", VpnConnectionState::disconnected, true, true},
      {"connected", VpnConnectionState::connected, false, true},
      {"error", VpnConnectionState::error, false, true},
  };
  auto& switches = env.services().switchStateStore();
  for (const auto& c : cases) {
    const std::string name = nameOf(c.state) + (c.switching ? " while switching" : "");
    first.clearRequests();
    received.clear();
    // The switch flag left by the previous row is lowered before the new stage is played and set
    // to this row's value only once the state has arrived.
    switches.setUiInProgress(false);
    engine->stages.add(c.stage);
    settle();
    // Checks that the engine's stage has become the intended state, such as prepare becoming
    // preparing; otherwise the row would test a different guard.
    ASSERT_EQ(vpn->runtimeState().connectionState, c.state) << name;
    switches.setUiInProgress(c.switching);
    lookup();
    settle();
    EXPECT_EQ(first.requestCount(), c.runs ? 1u : 0u) << name;
    // A blocked lookup is silent: it sends no request, broadcasts nothing and leaves isFetching
    // false.
    EXPECT_EQ(received.size(), c.runs ? 1u : 0u) << name;
    EXPECT_FALSE(service().isFetching) << name;
  }
  switches.setUiInProgress(false);
}

// The leak test compares with the address seen while nothing was tunnelled:
// only a lookup of a disconnected tunnel (and no switch) records it, and
// only an IPv4 address; a later lookup through the tunnel keeps it.
TEST_F(LocationServiceTest, OnlyALookupWhileDisconnectedRecordsThePreTunnelAddress) {
  service().configure(vpn);
  auto& switches = env.services().switchStateStore();
  // The recorded field is the address expected after the row, so it carries over and the order of
  // the rows matters.
  struct Case {
    const char* stage;  // none: the state as it is
    bool switching;
    std::string ip;
    std::optional<std::string> recorded;
  };
  const Case cases[] = {
      {nullptr, true, "198.51.100.5", std::nullopt},
      {nullptr, false, "2001:db8::5", std::nullopt},
      {nullptr, false, "not an address", std::nullopt},
      {nullptr, false, "198.51.100.6", "198.51.100.6"},
      {"connected", false, "203.0.113.40", "198.51.100.6"},
      {"error", false, "203.0.113.41", "198.51.100.6"},
      {"disconnected", false, "198.51.100.7", "198.51.100.7"},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.stage ? c.stage : "as it is") + (c.switching ? " while switching" : "") +
                             " " + c.ip;
    if (c.stage) {
      engine->stages.add(c.stage);
      settle();
    }
    switches.setUiInProgress(c.switching);
    first.clearRoutes();
    first.onJson("GET", kFirstPath, 200, {{"ip", c.ip}, {"city", "Berlin"}, {"country_name", "Germany"}});
    lookup();
    settle();
    // Lowered before the next row plays its stage, so that a switch never overlaps a stage change.
    switches.setUiInProgress(false);
    EXPECT_EQ(service().preTunnelIpv4(), c.recorded) << name;
  }
  // The shared prefix matches every address looked up outside the tunnel in IPv4 form, whether it
  // was recorded or not.
  for (const auto& l : logLines) EXPECT_EQ(l.find("198.51.100."), std::string::npos) << l;
}

TEST_F(LocationServiceTest, LookupBeforeConfigureRunsWithoutTheGuards) {
  first.onJson("GET", kFirstPath, 200, {{"ip", "203.0.113.7"}, {"city", "Berlin"}, {"country_name", "Germany"}});
  // Set although configure was not called: the lookup has no VPN service to consult and runs
  // regardless.
  env.services().switchStateStore().setUiInProgress(true);
  lookup();
  EXPECT_EQ(service().location, "Berlin, Germany");
  env.services().switchStateStore().setUiInProgress(false);
}

TEST_F(LocationServiceTest, RefreshOnAppLaunchIsOneLookup) {
  // Only the third service has a route, so the lookup passes both others first, which makes three
  // requests in all. The answer has no city, hence "Unknown, France".
  third.onJson("GET", kThirdPath, 200, {{"ip", "198.51.100.1"}, {"country", "France"}, {"country_code", "FR"}});
  platform::runTask(service().refreshOnAppLaunch());
  EXPECT_EQ(service().location, "Unknown, France");
  EXPECT_EQ(requestsToAll(), 3u);
}

TEST_F(LocationServiceTest, NormalisingReadsTheShapeOfTheServiceAsked) {
  struct Case {
    std::string url;
    json answer;
    LocationService::LocationRecord record;
  };
  // The URL picks the dialect, and one that belongs to no configured service gives only default
  // values. In the first row the city holds the two UTF-8 bytes of one letter as two characters
  // and is repaired. The lone accented letter of the third row is already right and stays. A
  // numeric ip becomes its digits, a null city or an empty ip becomes Unknown, and the code dk
  // keeps its case.
  const Case cases[] = {
      {first.baseUrl() + "/json",
       {{"ip", "203.0.113.7"}, {"city", "M\u00c3\u00bcnchen"}, {"country_name", "Germany"}, {"country_code", "DE"},
        {"country", "IGNORED"}},
       {{"ip", "203.0.113.7"}, {"city", "M\u00fcnchen"}, {"country", "Germany"}, {"countryCode", "DE"}}},
      {second.baseUrl() + "/json",
       {{"ip", 2130706433}, {"city", nullptr}, {"country", "DE"}, {"country_name", "IGNORED"}},
       {{"ip", "2130706433"}, {"city", "Unknown"}, {"country", "DE"}, {"countryCode", "DE"}}},
      {third.baseUrl() + "/v1/ip/geo.json",
       {{"ip", ""}, {"city", "\u00c5rhus"}, {"country", "Denmark"}, {"country_code", "dk"}},
       {{"ip", "Unknown"}, {"city", "\u00c5rhus"}, {"country", "Denmark"}, {"countryCode", "dk"}}},
      {"https://elsewhere.example/json",
       {{"ip", "203.0.113.7"}, {"city", "Berlin"}, {"country_name", "Germany"}},
       {{"ip", "Unknown"}, {"city", "Unknown"}, {"country", "Unknown Location"}, {"countryCode", "XX"}}},
  };
  // A static call on a ready JSON value, so no request is sent and the fields of the service stay
  // as they are.
  for (const auto& c : cases) EXPECT_EQ(LocationService::_normalizeApiResponse(c.url, c.answer), c.record) << c.url;
}

TEST_F(LocationServiceTest, PlainHttpServicesOnlyOnLoopback) {
  EXPECT_THROW(AppConstants::setGeolocationServicesForTesting(std::vector<GeolocationServiceEntry>{
                   {"http://geo.example", GeolocationDialect::countryName}}),
               std::invalid_argument);
  // This host merely begins with localhost, so a comparison of prefixes would wrongly accept it as
  // loopback.
  EXPECT_THROW(AppConstants::setGeolocationServicesForTesting(std::vector<GeolocationServiceEntry>{
                   {"http://localhost.example", GeolocationDialect::countryName}}),
               std::invalid_argument);
  // An https URL may name any host, while plain http passes for the IPv6 loopback, brackets and
  // port included.
  EXPECT_NO_THROW(AppConstants::setGeolocationServicesForTesting(std::vector<GeolocationServiceEntry>{
      {"https://geo.example", GeolocationDialect::countryName}, {"http://[::1]:8080", GeolocationDialect::geoJson}}));
}

TEST(LocationServiceFlagTest, FlagOfACountryCode) {
  // Each letter becomes the regional indicator at U+1F1E6 plus its place in the alphabet counted
  // from 0. D is 3 and gives U+1F1E9, E is 4 and gives U+1F1EA, and lower case counts the same. XX
  // and UK have two letters yet give the globe, so the length alone does not decide.
  const std::pair<const char*, const char*> cases[] = {
      {"DE", "\U0001F1E9\U0001F1EA"}, {"de", "\U0001F1E9\U0001F1EA"}, {"Ad", "\U0001F1E6\U0001F1E9"},
      {"ZW", "\U0001F1FF\U0001F1FC"}, {"XX", "\U0001F30D"},          {"UK", "\U0001F30D"},
      {"D", "\U0001F30D"},            {"DEU", "\U0001F30D"},         {"", "\U0001F30D"},
  };
  for (const auto& [code, flag] : cases) EXPECT_EQ(LocationService::getCountryFlag(code), flag) << code;
}

}  // namespace
}  // namespace nelvo
