// The leak service and its probes against echo and resolver fakes on
// 127.0.0.1 and [::1], with the real connection state store and event bus.
#include "core/services/leak/leak_detection_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/leak/leak_detection_probe.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/dev_trace.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo {
namespace {

using json = nlohmann::json;
using platform::Millis;
using ServiceLeakStatus = LeakTestStatus;
using test::FakeListen;
using test::FakeNelvoService;
using test::FakeResponse;

// Public unicast addresses: only such an address is an echo.
const std::string kLeakOwnAddress = "5.6.7.8";  // the user's, seen before the tunnel
// An echo of this address counts as protected because it differs from the one seen before the
// tunnel. The DNS test also accepts it as a resolver, but only while the IPv4 result is itself
// protected.
const std::string kLeakExitAddress = "9.8.7.6";  // the tunnel's exit
// Reaches the service through connectedServerAddress; a resolver with this address is the tunnel's
// own and no leak.
const std::string kLeakServerAddress = "203.0.113.1";
// The tests expect a connection to these loopback URLs to be refused, which holds only while
// nothing listens on that port.
const char* kLeakRefusedV4 = "http://127.0.0.1:9";
const char* kLeakRefusedV6 = "http://[::1]:9";
// A multicast address: the kernel refuses a TCP connection to it at once as
// network unreachable, sending nothing; it stands in for the tunnel's IPv6
// block (or a machine without IPv6).
const char* kUnreachableV6 = "http://[ff0e::1]:9";

FakeResponse leakText(const std::string& body) { return FakeResponse{200, {}, body}; }

// Runs a real LeakDetectionService on fakes: three IPv4 and three IPv6 echo services and two
// resolver services. A test sets the answers, calls makeService and initialize, moves the store to
// connected and calls run, then reads the status. Events, notifications, trace lines and log lines
// are collected on the side, so a test can also check what was not published.
class LeakDetectionServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    pointAt({v4[0].baseUrl(), v4[1].baseUrl(), v4[2].baseUrl()}, {v6[0].baseUrl(), v6[1].baseUrl(), v6[2].baseUrl()},
            {dns[0].baseUrl(), dns[1].baseUrl()});
    bus.subscribeToTypeCallback<VpnLeakDetectedEvent>(
        [this](const VpnLeakDetectedEvent& e) { events.push_back(e.leakTypes); });
    // The sink captures this fixture and is reached through a free function, so TearDown has to
    // clear it before the fixture dies.
    setDevTraceSink([this](const std::string&, const std::string& line) { traced.push_back(line); });
    logs = AppLogger::appLogStream().listen([this](const std::string& l) { logLines.push_back(l); });
  }
  void TearDown() override {
    // The service holds plain pointers to the store and the bus and callbacks into this fixture,
    // so it goes first, while all of them still exist.
    service.reset();
    setDevTraceSink(nullptr);
    AppConstants::setLeakTestEndpointsForTesting(std::nullopt);
  }

  // Replaces all three lists at once, in the order in which the services are asked. The setter
  // takes two DNS services or none and throws std::invalid_argument for a single one.
  void pointAt(std::vector<std::string> ipv4, std::vector<std::string> ipv6, std::vector<std::string> dnsUrls) {
    AppConstants::setLeakTestEndpointsForTesting(LeakTestEndpoints{ipv4, ipv6, dnsUrls});
  }
  // May be called again within a test: the new service replaces the old one, and the listener
  // handle is replaced with it. The notified counter is not reset, so a test that counts must zero
  // it itself. The service does not follow the store until initialize is called.
  void makeService(Millis timeout = LeakDetectionProbe::kRequestTimeout) {
    LeakDetectionService::Dependencies d;
    d.store = &store;
    d.bus = &bus;
    // Handed over as callbacks, so the service reads the fixture's present value when it asks, not
    // the one at construction.
    d.preTunnelIpv4 = [this] { return preTunnel; };
    d.connectedServerAddress = [this] { return server; };
    d.requestTimeout = timeout;
    service = std::make_unique<LeakDetectionService>(std::move(d));
    notifications = service->addListener([this] { ++notified; });
  }
  // The service learns of the tunnel only through this commit to the store, which gives the new
  // state and the stages it moves from and to.
  void connect() { store.commit(VpnConnectionState::connected, VpnStage::connecting, VpnStage::connected); }
  void disconnect() { store.commit(VpnConnectionState::disconnected, VpnStage::connected, VpnStage::disconnected); }
  // Each IPv4 fake echoes the exit, the resolvers are the server's: a clean run.
  void answerCleanly() {
    v4[0].onJson("GET", "/", 200, {{"ip", kLeakExitAddress}, {"country", "Germany"}});
    v4[1].onJson("GET", "/.json", 200, {{"ip", kLeakExitAddress}});
    v4[2].on("GET", "/", leakText(kLeakExitAddress + "\n"));
    // A 404 is an answer without an address, so the IPv6 result becomes an error and the overall
    // status with it. A test that wants full protection must also point IPv6 at kUnreachableV6.
    for (auto& f : v6) f.setFallback([](const test::FakeRequest&) { return FakeResponse{404, {}, "no"}; });
    dns[0].onJson("GET", "/json/", 200, {{"dns_servers", json::array({kLeakServerAddress})}});
    // Names the exit as resolver, so this answer is clean only as long as the IPv4 services report
    // a protected exit. A test that makes IPv4 leak turns the DNS result into a leak as well.
    dns[1].onJson("GET", "/dnsleak", 200, {{"dns", kLeakExitAddress}});
  }
  // The limit covers the whole test, not one request. With eight stalled services and a 1500 ms
  // timeout, even asking them one after another takes 8 x 1.5 = 12 seconds, well inside the 90.
  void run() {
    platform::runTask(service->performLeakTest(), Millis(90000));
  }
  // Keeps order and duplicates, so a test can see that three services naming one address give
  // three entries.
  std::vector<std::string> ipsOf(const LeakTestResult& r) const {
    std::vector<std::string> out;
    for (const auto& i : r.detectedIps) out.push_back(i.ip);
    return out;
  }

  FakeNelvoService v4[3];
  // Spelled out one by one because each element needs the IPv6 argument; a default-constructed
  // fake, like those for IPv4, would not do.
  FakeNelvoService v6[3] = {FakeNelvoService(FakeListen::ipv6), FakeNelvoService(FakeListen::ipv6),
                            FakeNelvoService(FakeListen::ipv6)};
  FakeNelvoService dns[2];
  // Store and bus are declared before the service, so they are also destroyed after it, as its
  // pointers to them require.
  VpnConnectionStateStore store;
  AppEventBus bus;
  // The address an IPv4 echo is compared with; an answer equal to it is a leak.
  std::optional<std::string> preTunnel = kLeakOwnAddress;
  std::optional<std::string> server = kLeakServerAddress;
  std::unique_ptr<LeakDetectionService> service;
  platform::ListenerHandle notifications;
  int notified = 0;
  // One entry for each published event, holding that event's list of leak types. An empty outer
  // list therefore means that nothing was published.
  std::vector<std::vector<std::string>> events;
  std::vector<std::string> traced;
  std::vector<std::string> logLines;
  platform::Subscription logs;
};

TEST_F(LeakDetectionServiceTest, AskEveryServiceInOrderWithOnlyTheLeakUserAgent) {
  answerCleanly();
  makeService();
  service->initialize();
  connect();
  run();

  // Each row gives the path and query expected at one fake. All of them share the GET method and
  // the user agent checked in the loop.
  const struct {
    FakeNelvoService* fake;
    const char* path;
    const char* query;
  } asked[] = {{&v4[0], "/", "format=json"}, {&v4[1], "/.json", ""},        {&v4[2], "/", ""},
               {&v6[0], "/json/", ""},       {&v6[1], "/", "format=json"}, {&v6[2], "/.json", ""},
               {&dns[0], "/json/", ""},      {&dns[1], "/dnsleak", ""}};
  for (const auto& a : asked) {
    // The count must be exactly one: lastRequest is dereferenced next, and a second request would
    // mean that a service was asked twice.
    ASSERT_EQ(a.fake->requestCount(), 1u) << a.fake->baseUrl();
    const auto r = *a.fake->lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, a.path) << a.fake->baseUrl();
    EXPECT_EQ(r.query, a.query) << a.fake->baseUrl();
    EXPECT_EQ(r.header("User-Agent"), "NelvoVPN-LeakTest/1.0");
  }
  EXPECT_EQ(v6[0].lastRequest()->remoteHost, "::1") << "the IPv6 fakes are reached over IPv6";

  const LeakProtectionStatus& s = service->status();
  EXPECT_EQ(s.ipv4Result.status, ServiceLeakStatus::protectedStatus);
  EXPECT_EQ(ipsOf(s.ipv4Result), (std::vector<std::string>{kLeakExitAddress, kLeakExitAddress, kLeakExitAddress}))
      << "one address from three services is listed three times, the plain text one with its line break";
  EXPECT_EQ(s.ipv6Result.status, ServiceLeakStatus::error) << "answers without an address are no sign of a block";
  EXPECT_EQ(s.dnsResult.status, ServiceLeakStatus::protectedStatus) << "the server and the protected exit";
  // Two protected results do not outweigh one error: the IPv6 error alone decides the overall
  // status.
  EXPECT_EQ(s.overallStatus(), ServiceLeakStatus::error);
  EXPECT_TRUE(events.empty());
  // The exit appears once here although three entries hold it. The location comes from the country
  // in the first service's answer, the only one that carries one.
  EXPECT_EQ(service->getDetailedInfo(), "IPv4: " + kLeakExitAddress + "\nLocation: Germany\nDNS: " + kLeakServerAddress +
                                            ", " + kLeakExitAddress);

  // The developer trace has the run; the log files nothing of it, and the
  // user's own address appears nowhere.
  const auto tracedLine = [this](const std::string& line) {
    return std::find(traced.begin(), traced.end(), line) != traced.end();
  };
  EXPECT_TRUE(tracedLine("\xF0\x9F\x94\x8D LeakDetectionService initialized"));
  EXPECT_TRUE(tracedLine("\xF0\x9F\x94\x8D Starting comprehensive leak test"));
  EXPECT_TRUE(tracedLine("\xF0\x9F\x94\x8D Testing IPv4 leak..."));
  EXPECT_TRUE(tracedLine("\xF0\x9F\x94\x8D Comprehensive leak test completed: LeakTestStatus.error"));
  // The marker that opens the trace lines serves as the search key: a log line holding it would
  // mean that the run had reached the log files.
  for (const auto& l : logLines) EXPECT_EQ(l.find("\xF0\x9F\x94\x8D"), std::string::npos) << l;
  for (const auto& l : traced) EXPECT_EQ(l.find(kLeakOwnAddress), std::string::npos) << l;
}

// Bad answers of the IPv4 services: none adds an address, so nothing can be
// judged and the verdict is an error, never protection.
TEST_F(LeakDetectionServiceTest, BadEchoAnswersAddNothing) {
  // Several rows hold a good address in the wrong wrapping: inside an array, in a web page, with
  // status 201 or before a NUL byte. The huge body also starts with a good address, but exceeds
  // kMaxBody by 8 bytes, the 7 characters of the address and a space, so it must be dropped and
  // not cut short.
  struct Case {
    const char* name;
    FakeResponse answer;
  } cases[] = {
      {"numeric ip", FakeResponse::json(200, {{"ip", 3405803783LL}})},
      {"IPv6 from an IPv4 service", leakText("2001:db8::9")},
      {"IPv6 in JSON", FakeResponse::json(200, {{"ip", "2001:db8::9"}})},
      {"an array", FakeResponse::json(200, json::array({{{"ip", kLeakExitAddress}}}))},
      {"a web page", leakText("<html><body>" + kLeakExitAddress + "</body></html>")},
      {"empty", leakText("")},
      {"huge", leakText(kLeakExitAddress + " " + std::string(LeakDetectionProbe::kMaxBody, 'a'))},
      {"not 200", FakeResponse{201, {}, kLeakExitAddress}},
      // Addresses no public echo service sees a machine's traffic come from.
      {"the unspecified address", leakText("0.0.0.0\n")},
      {"loopback", FakeResponse::json(200, {{"ip", "127.0.0.1"}})},
      {"the tunnel's private address", leakText("10.8.0.6")},
      {"broadcast", FakeResponse::json(200, {{"query", "255.255.255.255"}})},
      {"shared address space", leakText("100.64.0.1")},
      {"a NUL byte after the address", leakText(kLeakExitAddress + std::string(1, '\0') + "x")},
  };
  makeService();
  service->initialize();
  connect();
  for (const auto& c : cases) {
    // All three services give the same bad answer, so no good one can hide it. The fallback
    // replies on any path, which spares a route for each service's own path.
    for (auto& f : v4) {
      f.clearRoutes();
      f.setFallback([answer = c.answer](const test::FakeRequest&) { return answer; });
    }
    run();
    // The status alone would not do: the empty list shows that the bad answer was dropped, not
    // merely judged as an error. The one service runs every case, so each run must also replace
    // the results of the run before.
    EXPECT_TRUE(service->status().ipv4Result.detectedIps.empty()) << c.name;
    EXPECT_EQ(service->status().ipv4Result.status, ServiceLeakStatus::error) << c.name;
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(LeakDetectionServiceTest, UnreachableServicesGiveErrors) {
  // Every IPv4 and IPv6 service refuses, the resolver services too.
  pointAt({kLeakRefusedV4, kLeakRefusedV4, kLeakRefusedV4}, {kLeakRefusedV6, kLeakRefusedV6, kLeakRefusedV6}, {kLeakRefusedV4, kLeakRefusedV4});
  makeService();
  service->initialize();
  // Refusal and unreachability are judged differently for IPv6: a refused connection gives an
  // error, while the network-unreachable failure of kUnreachableV6 counts as the tunnel's block
  // and gives protection.
  connect();
  run();
  const LeakProtectionStatus& s = service->status();
  EXPECT_EQ(s.ipv4Result.status, ServiceLeakStatus::error);
  EXPECT_EQ(s.ipv6Result.status, ServiceLeakStatus::error) << "refused is no block";
  EXPECT_EQ(s.dnsResult.status, ServiceLeakStatus::error);
  EXPECT_EQ(s.overallStatus(), ServiceLeakStatus::error);
  EXPECT_TRUE(events.empty());
}

TEST_F(LeakDetectionServiceTest, StalledServicesTimeOutIntoAnError) {
  for (auto* group : {&v4[0], &v4[1], &v4[2], &v6[0], &v6[1], &v6[2], &dns[0], &dns[1]})
    group->setFallback([](const test::FakeRequest&) { return FakeResponse::stalled(); });
  // The short timeout goes to the service at construction and keeps the wait small; run waits in
  // real time here.
  makeService(Millis(1500));
  service->initialize();
  connect();
  run();
  EXPECT_EQ(service->status().ipv4Result.status, ServiceLeakStatus::error);
  EXPECT_EQ(service->status().ipv6Result.status, ServiceLeakStatus::error);
  EXPECT_EQ(service->status().dnsResult.status, ServiceLeakStatus::error);
}

// A build that names no DNS leak-test service: the DNS test ends as not set
// up, so the check never says "protected", however clean the rest.
TEST_F(LeakDetectionServiceTest, WithoutDnsServicesTheDnsTestIsNotSetUp) {
  answerCleanly();
  // Must come after answerCleanly, which only sets routes, and before the run, which reads the
  // endpoints. IPv6 points at the unreachable address, so the missing DNS services are the only
  // cause left for the error.
  pointAt({v4[0].baseUrl(), v4[1].baseUrl(), v4[2].baseUrl()}, {kUnreachableV6, kUnreachableV6, kUnreachableV6}, {});
  ASSERT_FALSE(LeakDetectionProbe::dnsTestSetUp());
  makeService();
  service->initialize();
  connect();
  run();
  const LeakProtectionStatus& s = service->status();
  EXPECT_EQ(s.ipv4Result.status, ServiceLeakStatus::protectedStatus);
  EXPECT_EQ(s.ipv6Result.status, ServiceLeakStatus::protectedStatus);
  EXPECT_EQ(s.dnsResult.status, ServiceLeakStatus::error);
  EXPECT_EQ(s.dnsResult.error, LeakDetectionProbe::kDnsNotSetUp);
  EXPECT_EQ(s.overallStatus(), ServiceLeakStatus::error);
  for (auto& d : dns) EXPECT_EQ(d.requestCount(), 0u);
  EXPECT_TRUE(events.empty());
  // The rejected call comes last, and TearDown restores the endpoints whatever state it leaves.
  EXPECT_THROW(pointAt({v4[0].baseUrl(), v4[1].baseUrl(), v4[2].baseUrl()}, {kUnreachableV6, kUnreachableV6, kUnreachableV6},
                       {dns[0].baseUrl()}),
               std::invalid_argument)
      << "two DNS services or none";
}

// Each case starts from the clean answers and lays its changes on top in order. The changes take
// the fixture by reference, which is why its members are public: a test class derives from the
// fixture and could not reach protected members through a reference to the base type.
TEST_F(LeakDetectionServiceTest, LeakVerdictsAndTheirEvents) {
  using Answers = std::function<void(LeakDetectionServiceTest&)>;
  const auto v6Unreachable = [](LeakDetectionServiceTest& t) {
    t.pointAt({t.v4[0].baseUrl(), t.v4[1].baseUrl(), t.v4[2].baseUrl()},
              {kUnreachableV6, kUnreachableV6, kUnreachableV6}, {t.dns[0].baseUrl(), t.dns[1].baseUrl()});
  };
  // Only the second of three services echoes the own address, and under the key query instead of
  // ip. One such echo is enough for a leak, even beside two clean answers.
  const auto ownAddressEchoed = [](LeakDetectionServiceTest& t) {
    t.v4[1].clearRoutes();
    t.v4[1].onJson("GET", "/.json", 200, {{"query", kLeakOwnAddress}});
  };
  const auto foreignResolver = [](LeakDetectionServiceTest& t) {
    t.dns[1].clearRoutes();
    t.dns[1].onJson("GET", "/dnsleak", 200, {{"dns_servers", json::array({"9.9.9.9"})}});
  };
  // One IPv6 echo is enough for a leak; the other two services keep their 404 answers.
  const auto v6Echoes = [](LeakDetectionServiceTest& t) {
    t.v6[2].setFallback([](const test::FakeRequest& r) { return FakeResponse::json(200, {{"ip", r.remoteHost}}); });
  };
  // The last field lists the events expected from the whole run. Leaks found together share a
  // single event with the types in the order ipv4, ipv6, dns, and an overall error suppresses the
  // event even when other results leak.
  struct Case {
    const char* name;
    std::vector<Answers> answers;
    ServiceLeakStatus ipv4, ipv6, dns;
    std::vector<std::vector<std::string>> events;
  } cases[] = {
      {"all protected", {v6Unreachable}, ServiceLeakStatus::protectedStatus, ServiceLeakStatus::protectedStatus, ServiceLeakStatus::protectedStatus, {}},
      {"a leaking DNS result alone", {v6Unreachable, foreignResolver}, ServiceLeakStatus::protectedStatus, ServiceLeakStatus::protectedStatus,
       ServiceLeakStatus::leaking, {{"dns"}}},
      // The exit the resolver answer names is no longer a protected one.
      {"the own address beside a protected IPv6", {v6Unreachable, ownAddressEchoed}, ServiceLeakStatus::leaking,
       ServiceLeakStatus::protectedStatus, ServiceLeakStatus::leaking, {{"ipv4", "dns"}}},
      {"an error beside leaks publishes nothing", {ownAddressEchoed, foreignResolver}, ServiceLeakStatus::leaking, ServiceLeakStatus::error,
       ServiceLeakStatus::leaking, {}},
      {"IPv6 echoed", {v6Echoes}, ServiceLeakStatus::protectedStatus, ServiceLeakStatus::leaking, ServiceLeakStatus::protectedStatus, {{"ipv6"}}},
      {"everything leaks", {ownAddressEchoed, foreignResolver, v6Echoes}, ServiceLeakStatus::leaking, ServiceLeakStatus::leaking, ServiceLeakStatus::leaking,
       {{"ipv4", "ipv6", "dns"}}},
  };
  // The tunnel is up before any service exists, so each initialize below must take over the
  // present state instead of waiting for a change.
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases change both routes and endpoints, so both are put back before the clean answers are
    // set. The case's own changes must come after those, or they would be overwritten.
    for (auto* f : {&v4[0], &v4[1], &v4[2], &v6[0], &v6[1], &v6[2], &dns[0], &dns[1]}) f->clearRoutes();
    pointAt({v4[0].baseUrl(), v4[1].baseUrl(), v4[2].baseUrl()}, {v6[0].baseUrl(), v6[1].baseUrl(), v6[2].baseUrl()},
            {dns[0].baseUrl(), dns[1].baseUrl()});
    answerCleanly();
    for (const auto& answer : c.answers) answer(*this);
    events.clear();
    makeService();
    service->initialize();
    run();
    EXPECT_EQ(service->status().ipv4Result.status, c.ipv4);
    EXPECT_EQ(service->status().ipv6Result.status, c.ipv6);
    EXPECT_EQ(service->status().dnsResult.status, c.dns);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(LeakDetectionServiceTest, ResolverListsMixingKinds) {
  answerCleanly();
  dns[0].clearRoutes();
  // The list mixes a plain string, an object with server and isp, and a bare number. The first two
  // become entries in that order and the number is skipped, which gives the two entries checked
  // below.
  dns[0].onJson("GET", "/json/", 200,
                {{"dns_servers", json::array({kLeakServerAddress, {{"server", kLeakExitAddress}, {"isp", "Exit"}}, 53})}});
  dns[1].clearRoutes();
  // The page names a foreign address but is no resolver list, so nothing is read from it. The
  // verdict then rests on the first service alone and stays protected.
  dns[1].on("GET", "/dnsleak", leakText("<html>9.9.9.9</html>"));
  makeService();
  service->initialize();
  connect();
  run();
  const auto& found = service->status().dnsResult.detectedDns;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].server, kLeakServerAddress);
  EXPECT_EQ(found[1].server, kLeakExitAddress);
  EXPECT_EQ(found[1].isp, "Exit");
  EXPECT_EQ(service->status().dnsResult.status, ServiceLeakStatus::protectedStatus);
}

TEST_F(LeakDetectionServiceTest, FollowsTheTunnelAndRegistersOnce) {
  makeService();
  service->initialize();
  // A repeated call must not register again: connect below gives exactly one notification, and
  // dispose leaves the store without listeners.
  service->initialize();
  EXPECT_FALSE(service->status().isVpnConnected);
  EXPECT_EQ(notified, 0);

  // Not connected: a test changes nothing and notifies nobody.
  run();
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(v4[0].requestCount() + dns[0].requestCount(), 0u);

  connect();
  EXPECT_TRUE(service->status().isVpnConnected);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(service->status().overallStatus(), ServiceLeakStatus::notTested);

  answerCleanly();
  run();
  ASSERT_EQ(service->status().ipv4Result.status, ServiceLeakStatus::protectedStatus);
  const WallTime tested = service->status().lastTestTime;
  // Drops the notifications of the run itself, so that the next count belongs to the disconnect
  // alone.
  notified = 0;
  disconnect();
  EXPECT_EQ(notified, 2) << "the connected flag, then the reset";
  // Compares the status with a copy of itself in which the three results and the connected flag
  // are overwritten with reset values. The check fails if any of these four differs, while other
  // fields pass whatever they hold, so the time is checked on its own below.
  EXPECT_EQ(service->status(), [&] {
    LeakProtectionStatus reset = service->status();
    reset.ipv4Result = LeakTestResult::notTested(LeakType::ipv4);
    reset.ipv6Result = LeakTestResult::notTested(LeakType::ipv6);
    reset.dnsResult = LeakTestResult::notTested(LeakType::dns);
    reset.isVpnConnected = false;
    return reset;
  }());
  EXPECT_GE(service->status().lastTestTime, tested);
  EXPECT_EQ(service->getDetailedInfo(), "");

  service->dispose();
  EXPECT_FALSE(store.hasListeners()) << "two initialize calls left one registration";
  connect();
  EXPECT_EQ(notified, 2) << "a disposed service notifies nobody";
}

// While the test runs the status is testing and no detail is shown; the
// tunnel drops during the run (the first IPv4 service's handler does it).
TEST_F(LeakDetectionServiceTest, ATestEndingAfterADisconnectPublishesNothing) {
  answerCleanly();
  for (auto& f : v4) f.clearRoutes();
  std::vector<ServiceLeakStatus> seenWhileTesting;
  std::string detailWhileTesting = "unset";
  // The handler runs while the service waits for its answer, which lets it look at the status in
  // the middle of the test and drop the tunnel at a known point.
  v4[0].setFallback([this, &seenWhileTesting, &detailWhileTesting](const test::FakeRequest&) {
    seenWhileTesting.push_back(service->status().overallStatus());
    detailWhileTesting = service->getDetailedInfo();
    disconnect();
    return FakeResponse::json(200, {{"ip", kLeakOwnAddress}});
  });
  for (int i = 1; i < 3; ++i)
    v4[i].setFallback([](const test::FakeRequest&) { return FakeResponse::json(200, {{"ip", kLeakOwnAddress}}); });
  makeService();
  service->initialize();
  connect();
  run();
  // Exactly one entry also shows that the first service was asked only once.
  ASSERT_EQ(seenWhileTesting, std::vector<ServiceLeakStatus>{ServiceLeakStatus::testing});
  EXPECT_EQ(detailWhileTesting, "");
  EXPECT_FALSE(service->status().isVpnConnected);
  EXPECT_EQ(service->status().ipv4Result.status, ServiceLeakStatus::leaking) << "the run's results are kept";
  // The overall status follows the tunnel: without a connection it is not tested, although the
  // IPv4 result beneath it still says leaking.
  EXPECT_EQ(service->status().overallStatus(), ServiceLeakStatus::notTested);
  EXPECT_TRUE(events.empty());
}

// The tunnel drops and comes back while the test runs: the earlier
// connection's results are not shown as the new one's.
TEST_F(LeakDetectionServiceTest, ATestAcrossAReconnectLeavesTheNewConnectionUntested) {
  answerCleanly();
  for (auto& f : v4) f.clearRoutes();
  // Both changes fall within one request, so the connected flag is the same at the end of the run
  // as at its start. Comparing the flag alone would miss the change of connection.
  v4[0].setFallback([this](const test::FakeRequest&) {
    disconnect();
    connect();
    return FakeResponse::json(200, {{"ip", kLeakOwnAddress}});
  });
  for (int i = 1; i < 3; ++i)
    v4[i].setFallback([](const test::FakeRequest&) { return FakeResponse::json(200, {{"ip", kLeakOwnAddress}}); });
  makeService();
  service->initialize();
  connect();
  run();
  EXPECT_TRUE(service->status().isVpnConnected);
  // The own address came back from all three IPv4 services, yet the new connection must not
  // inherit that verdict.
  EXPECT_EQ(service->status().overallStatus(), ServiceLeakStatus::notTested);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace nelvo
