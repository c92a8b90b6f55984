// The main screen's location display against three loopback geolocation
// services, the real public location service, the real stores driven by
// commits and events, the real provider, in a shown window on the virtual
// clock.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/location/location_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/clock.h"
#include "platform/async/io_activity.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/screenshot_harness.h"
#include "ui/widgets/vpn_status_overlay.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/main_screen/location_services.h"
#include "ui/screens/main_screen/main_screen_event_coordinator.h"

namespace nelvo {
namespace {

using json = nlohmann::json;
using platform::Millis;
using test::FakeResponse;

// What the tests make the unified VPN service report to the display. The
// public location service is left without a VPN service: its guards pass, as
// they do for every state these tests put the display in.
struct VpnFacts {
  // Read through callbacks at the moment the display asks, so a test may change a fact at any
  // time. It takes effect at the next commit or event that makes the display look.
  VpnConnectionState runtime = VpnConnectionState::disconnected;
  std::optional<Server> connectedServer;
  // Decides what a disconnect shows: "user" brings the cached place and a later lookup, "system"
  // an immediate lookup, and "switch" keeps the connecting text.
  std::optional<std::string> lastOrigin;
  std::optional<std::string> currentServerId;
  std::optional<std::string> currentServerName;
  // True from the start, so displays fed from these facts need not wait for a first
  // synchronisation. That wait is tested with the real service.
  bool synced = true;
};

// City and code are optional so that a case can tell a missing value from an empty one. The id
// doubles as the name.
Server locationServer(std::string id, std::string country, std::optional<std::string> city, std::optional<std::string> code) {
  Server s;
  s.id = std::move(id);
  s.name = s.id;
  s.country = std::move(country);
  s.city = std::move(city);
  s.countryCode = std::move(code);
  return s;
}

// A list entry for looking up a switch target or selection by id. The row is shared and constant,
// so a case changes it by committing another one.
VpnServerRow locationRow(std::string id, std::string country, std::optional<std::string> code) {
  VpnServer s;
  s.id = std::move(id);
  s.name = s.id;
  s.country = std::move(country);
  s.countryCode = std::move(code);
  return std::make_shared<const VpnServer>(std::move(s));
}

// An answer in the form the first loopback service is set up for. An empty city leaves the key out
// altogether, which stands for a service that doesn't know the city.
json place(const std::string& ip, const std::string& city, const std::string& country, const std::string& code) {
  json j = {{"ip", ip}, {"country_name", country}, {"country_code", code}};
  if (!city.empty()) j["city"] = city;
  return j;
}

// The three texts of the location row, compared as one value so that a mixture of an old label and
// a new address never counts as a match.
struct Shown {
  std::string label;
  std::string ip;
  std::string code;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Shown& s) {
  return o << "{" << s.label << " | " << s.ip << " | " << s.code << "}";
}

// A test changes the facts, then commits to the store or publishes an event. The display reacts by
// reading the facts and writing to the provider, whose listener records the change in the history.
// Tests compare the provider's texts and, where timing matters, the recorded times.
class LocationServicesTest : public uitest::WindowFixture {
 public:
  void SetUp() override {
    WindowFixture::SetUp();
    // The cache is static and would carry a place from one test into the next, so it is cleared on
    // the way in and on the way out.
    LocationServices::clearCacheForTesting();
    // One loopback service for each answer format. A lookup tries them in this order and moves on
    // when one fails, so most tests only give the first an answer.
    AppConstants::setGeolocationServicesForTesting(std::vector<GeolocationServiceEntry>{
        {first.baseUrl(), GeolocationDialect::countryName},
        {second.baseUrl(), GeolocationDialect::countryCode},
        {third.baseUrl(), GeolocationDialect::geoJson},
    });
    screen = Gtk::manage(new Gtk::Box());
    screen->set_size_request(420, 842);
    window->add(*screen);
    // The texts are looked up from the window's widgets, so the language has to be attached before
    // a display is started on the screen.
    L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
    showWindow();
  }
  void TearDown() override {
    // The display holds a reference to the provider, so it has to go first.
    services.reset();
    provider.reset();
    AppConstants::setGeolocationServicesForTesting(std::nullopt);
    LocationServices::clearCacheForTesting();
    WindowFixture::TearDown();
  }

  // A new app with no display, no cached place, no VPN facts and the
  // geolocation services answering nothing yet: each case starts from here.
  void freshWorld() {
    // Display and provider work on the stores of the running app, so both must be gone before the
    // environment restarts.
    services.reset();
    provider.reset();
    env.restart();
    LocationServices::clearCacheForTesting();
    facts = VpnFacts{};
    for (auto* f : {&first, &second, &third}) {
      // Without this, the answers set up for one case would still be served in the next.
      f->clearRoutes();
      f->setFallback(nullptr);
    }
  }
  // The stores as the VPN would leave them, then a new display on them.
  void commit(VpnConnectionState state) {
    // Set before the store is told, because the commit can wake the display at once and it then
    // reads this value.
    facts.runtime = state;
    auto& store = AppServices::current().connectionStateStore();
    // Passes on the stage already in the store together with the new one, which is derived from
    // the state's name. A name without a matching stage becomes unknown.
    store.commit(state, store.snapshot().stage, vpnStageFromWord(nameOf(state)).value_or(VpnStage::unknown));
  }
  // Commits first and only then builds the display, so its first reading already finds the given
  // state. The callbacks read the fixture's facts anew on each call.
  void start(VpnConnectionState state = VpnConnectionState::disconnected) {
    commit(state);
    LocationServices::VpnReadings r;
    r.connectionState = [this] { return facts.runtime; };
    r.connectedServer = [this] { return facts.connectedServer; };
    r.lastOrigin = [this] { return facts.lastOrigin; };
    r.currentServerId = [this] { return facts.currentServerId; };
    r.currentServerName = [this] { return facts.currentServerName; };
    r.initialSyncDone = [this] { return facts.synced; };
    startWith(std::move(r));
  }
  // With `holdTime`, the virtual clock stays where it is while the display
  // gets ready (the loop waiting for an answer would otherwise move it to the
  // next timer, which may be one the test means to keep from firing).
  void startWith(LocationServices::VpnReadings r, bool holdTime = false) {
    // Lets work that is already due finish, so that it doesn't run into the new display's start.
    clock->runPending();
    provider = std::make_unique<MainScreenStateProvider>(env.services().mainScreenSources());
    // Each change of what the location row shows, with its time.
    changes = provider->addListener([this] {
      // Records a notification only when it changes one of the three texts. Two equal ones in a
      // row leave one entry, while going from A to B and back leaves three.
      if (history.empty() || !(history.back().second == shown())) history.push_back({clock->monotonicNow(), shown()});
    });
    services = std::make_unique<LocationServices>(AppServices::current().locks(), *screen, *provider, r,
                                                  LocationServices::deferredUpdateFor(*screen, *provider));
    if (holdTime) {
      ASSERT_TRUE(pumpHoldingTime([this] { return services->ready(); }));
    } else {
      ASSERT_TRUE(uitest::pumpUntil([this] { return services->ready(); }));
    }
  }
  // Runs the loop in real time and what falls due now on the virtual clock,
  // never moving the virtual clock on.
  bool pumpHoldingTime(const std::function<bool()>& done) {
    // Due work runs before the condition is tested, so a result produced in this turn is seen in
    // the same turn. The limit of 30000 ms is real time, since virtual time does not move here.
    return uitest::pumpRealTimeOnly(
        [&] {
          clock->runPending();
          return done();
        },
        30000);
  }
  Shown shown() const { return {provider->locationText(), provider->ipText(), provider->countryCode()}; }
  // Runs the loop until the display shows `expected` (or the limit passes).
  bool waitFor(const Shown& expected, int limitMs = 4000) {
    // Succeeds as soon as the row shows the text, even if it would move on afterwards. Tests that
    // need it to stay call settle() and compare again.
    return uitest::pumpUntil([&] { return shown() == expected; }, limitMs);
  }
  // Lets every pending turn, frame and answer pass.
  void settle() {
    // Waits for open requests first, because their answers can cause further drawing. A stalled
    // answer keeps its request open, so tests that use one pump in another way.
    uitest::pumpUntil([] { return platform::IoActivity::inFlight() == 0; }, 30000);
    uitest::settle();
  }
  // Counts across the three services, so a lookup is noticed whichever of them it reaches.
  std::size_t geolocationRequests() const {
    return first.requestCount() + second.requestCount() + third.requestCount();
  }

  // Declared before the members that set timers, so it is in force when they are built and
  // outlasts them.
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  test::FakeNelvoService first, second, third;
  VpnFacts facts;
  Gtk::Box* screen = nullptr;
  std::unique_ptr<MainScreenStateProvider> provider;
  std::unique_ptr<LocationServices> services;
  // Times are virtual, which lets tests compare them exactly and without tolerance.
  std::vector<std::pair<Millis, Shown>> history;
  platform::ListenerHandle changes;
};

const Shown kBerlin{"Berlin, Germany", "203.0.113.7", "DE"};

TEST_F(LocationServicesTest, EveryRowOfTheOutcomeTable) {
  struct Case {
    const char* situation;
    // Takes the fixture as an argument, so the entries of the table can be written without
    // capturing it.
    std::function<void(LocationServicesTest&)> arrange;
    VpnConnectionState state;
    Shown expected;
  };
  // Makes a setup step that serves the given place from the first service. The JSON is captured by
  // value because the step runs long after this call.
  auto answer = [](const json& j) {
    return [j](LocationServicesTest& t) { t.first.onJson("GET", "/json", 200, j); };
  };
  // The tunnel rows go down the order of sources: connected server, then server name, then
  // selected server, then a general text. In the mojibake row, U+00C3 U+00BC are the two UTF-8
  // bytes of "ü", C3 BC, each read as a character of its own; the display must join them to U+00FC
  // and show "München".
  const std::vector<Case> cases = {
      {"tunnel up, server known",
       [](LocationServicesTest& t) { t.facts.connectedServer = locationServer("de-1", "Germany", "Frankfurt", "de"); },
       VpnConnectionState::connected, {"Germany", "Protected", "DE"}},
      {"tunnel up, server without a country",
       [](LocationServicesTest& t) { t.facts.connectedServer = locationServer("jp-1", "", "", "jp"); },
       VpnConnectionState::connected, {"Japan", "Protected", "JP"}},
      {"tunnel up, server without country or code",
       [](LocationServicesTest& t) { t.facts.connectedServer = locationServer("x-1", "", std::nullopt, std::nullopt); },
       VpnConnectionState::connected, {"VPN Server", "Protected", "XX"}},
      {"tunnel up, only a server name",
       [](LocationServicesTest& t) { t.facts.currentServerName = "nl-ams-01"; }, VpnConnectionState::connected,
       {"Netherlands", "Protected", "NL"}},
      {"tunnel up, a name without a country",
       [](LocationServicesTest& t) { t.facts.currentServerName = "zz-01"; }, VpnConnectionState::connected,
       {"VPN Server", "Protected", "XX"}},
      {"tunnel up, the selected server",
       [](LocationServicesTest&) {
         // Neither a connected server nor a name is set, so the selection in the list is the only
         // source left.
         AppServices::current().serverList().commit({.servers = VpnServerRows{locationRow("fr-1", "France", "FR")},
                                             .selected = locationRow("fr-1", "France", "FR")});
       },
       VpnConnectionState::connected, {"France", "Protected", "FR"}},
      {"tunnel up, nothing known", [](LocationServicesTest&) {}, VpnConnectionState::connected,
       {"VPN Connected", "Protected", "XX"}},
      {"connecting, target known",
       [](LocationServicesTest& t) {
         // The switch store holds just the id jp-1. The country comes from the list entry with
         // that id, and its code "jp" is shown in capitals.
         AppServices::current().serverList().commit({.servers = VpnServerRows{locationRow("jp-1", "Japan", "jp")}});
         t.env.services().switchStateStore().beginUiSwitch("jp-1");
       },
       VpnConnectionState::connecting, {"Connecting to Japan", "Connecting...", "JP"}},
      {"connecting, target with a three-letter code",
       [](LocationServicesTest& t) {
         // "JPN" is not a two-letter code, so the row falls back to XX and no flag, while the
         // country's name is still used.
         AppServices::current().serverList().commit({.servers = VpnServerRows{locationRow("jp-1", "Japan", "JPN")}});
         t.env.services().switchStateStore().beginUiSwitch("jp-1");
       },
       VpnConnectionState::connecting, {"Connecting to Japan", "Connecting...", "XX"}},
      {"switching, no target",
       [](LocationServicesTest& t) {
         // The state is disconnecting, yet a switch is under way, so the row must speak of
         // connecting. With no target id it has no country to name.
         t.facts.lastOrigin = "switch";
         t.env.services().switchStateStore().setUiInProgress(true);
       },
       VpnConnectionState::disconnecting, {"Connecting...", "Connecting...", "XX"}},
      {"public place known", answer(place("203.0.113.7", "Berlin", "Germany", "DE")),
       VpnConnectionState::disconnected, kBerlin},
      {"public place without a city", answer(place("203.0.113.7", "", "Germany", "DE")),
       VpnConnectionState::disconnected, {"Germany", "203.0.113.7", "DE"}},
      {"public place of mojibake", answer(place("203.0.113.7", "M\u00c3\u00bcnchen", "Germany", "DE")),
       VpnConnectionState::disconnected, {"M\u00fcnchen, Germany", "203.0.113.7", "DE"}},
      {"lookup failed, nothing cached",
       [](LocationServicesTest& t) {
         // Each of the three has to fail, since one good answer would be enough for a place.
         for (auto* f : {&t.first, &t.second, &t.third}) f->setFallback([](const auto&) { return FakeResponse{500}; });
       },
       VpnConnectionState::disconnected, {"Check connection", "Unable to detect", "XX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshWorld();
    // Everything is arranged before the display exists, so the case tests what it works out at its
    // start and not a later correction.
    c.arrange(*this);
    start(c.state);
    EXPECT_TRUE(waitFor(c.expected)) << shown();
    // The text has been reached; now pending answers and timers' work may pass, and the second
    // comparison shows that nothing replaces it.
    settle();
    EXPECT_EQ(shown(), c.expected);
    // XX stands for an unknown country, and for that one no flag address may be set.
    const bool flagged = c.expected.code != "XX";
    EXPECT_EQ(provider->flagUrl().empty(), !flagged) << provider->flagUrl();
    // Only the user's own, real place is remembered.
    const bool cached = c.state == VpnConnectionState::disconnected && c.expected.code != "XX";
    // For the connected row with Germany the cache must stay empty although a valid code is shown.
    // For the Berlin row it holds "Berlin, Germany".
    EXPECT_EQ(LocationServices::cachedUserLocation(), cached ? c.expected.label : "");
    // Ends the switch that some rows begin, so it does not reach beyond its own case.
    env.services().switchStateStore().setUiInProgress(false);
  }
}

// The display reads the real VPN service: once the service's first
// synchronisation with the engine has finished (polled every 100 ms, at most
// 5 s), the tunnel or the public place is shown.
TEST_F(LocationServicesTest, ReadsTheUnifiedVpnServiceAfterItsFirstSynchronisation) {
  struct Case {
    const char* engineState;
    bool engineConnected;
    Shown expected;
  };
  const Case cases[] = {
      {"disconnected", false, kBerlin},
      {"connected", true, {"VPN Connected", "Protected", "XX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engineState);
    // The environment is restarted below with another engine, so the display and provider of the
    // previous case must be gone by then.
    services.reset();
    provider.reset();
    auto engine = std::make_shared<test::ScriptedPlatformVpn>();
    engine->currentState = c.engineState;
    engine->connected = c.engineConnected;
    engine->hang = true;  // the first state query waits until released
    AppServices::Dependencies deps;
    // Hands the service the same engine that the test holds, which lets the test release the
    // waiting query later.
    deps.platformVpnService = [engine] { return std::shared_ptr<PlatformVpnService>(engine); };
    env.restart(deps);
    LocationServices::clearCacheForTesting();
    first.clearRoutes();
    first.onJson("GET", "/json", 200, place("203.0.113.7", "Berlin", "Germany", "DE"));
    first.clearRequests();
    std::shared_ptr<UnifiedVpnService> vpn = UnifiedVpnService::bootstrap();
    // Started without waiting for its end: it hangs on the engine's first query until the gate
    // opens further down.
    platform::spawn(vpn->initialize());
    // Virtual time stands still until the test moves it: the first
    // synchronisation's time limit must not pass while the loop waits.
    ASSERT_TRUE(pumpHoldingTime([&] { return engine->unansweredQueries > 0; }));
    // The display gets ready while the service is still synchronising. The next check confirms
    // this, as otherwise the waiting would not be tested at all.
    startWith(LocationServices::readingsOf(AppServices::current().connectionStateStore()), true);
    EXPECT_FALSE(vpn->runtimeState().isInitialSyncComplete);
    // 300 ms cover about three polls at 100 ms and stay well below the limit of 5 s, so the
    // display is still waiting when the engine answers.
    clock->advance(Millis(300));
    uitest::settle();
    // The flag is lowered before the gate opens, so queries that follow the released one are not
    // held up again.
    engine->hang = false;
    engine->hangGate->complete();
    EXPECT_TRUE(waitFor(c.expected)) << shown();
    settle();
    EXPECT_EQ(shown(), c.expected);
  }
}

// The main screen looks the place up again for every "disconnected" the VPN
// announces outside a switch, also for one that leaves the store's stage
// triple as it was (a disconnect asked for while already disconnected). A
// commit that announces no stage (a picked server) looks nothing up. The
// real VPN service over a scripted engine, the real event coordinator.
TEST_F(LocationServicesTest, AnAnnouncedStageThatDidNotMoveStillLooksThePlaceUpAgain) {
  auto engine = std::make_shared<test::ScriptedPlatformVpn>();
  engine->currentState = "disconnected";
  AppServices::Dependencies deps;
  deps.platformVpnService = [engine] { return std::shared_ptr<PlatformVpnService>(engine); };
  env.restart(deps);
  LocationServices::clearCacheForTesting();
  first.onJson("GET", "/json", 200, place("203.0.113.7", "Berlin", "Germany", "DE"));
  std::shared_ptr<UnifiedVpnService> vpn = UnifiedVpnService::bootstrap();
  // Here the engine answers at once, so the initialisation can be run to its end and the store is
  // synchronised before the display starts.
  platform::runTask(vpn->initialize());
  VpnConnectionStateStore& store = AppServices::current().connectionStateStore();
  ASSERT_TRUE(store.snapshot().isInitialSyncComplete);
  startWith(LocationServices::readingsOf(store));
  ASSERT_TRUE(waitFor(kBerlin, 30000)) << shown();
  // The display's own first lookup must be over before requests are counted, or it could pass for
  // one caused by a case.
  settle();

  MainScreenEventCoordinator::Dependencies d;
  d.mounted = [] { return true; };
  d.locks = &AppServices::current().locks();
  d.connection = &store;
  d.locationServices = services.get();
  d.provider = [this]() -> MainScreenStateProvider& { return *provider; };
  d.stage = [&store] { return store.snapshot().stage; };
  // Both this and the switch check answer no, so neither a running tunnel nor a switch gives the
  // coordinator a reason to hold a lookup back.
  d.runtimeConnected = [] { return false; };
  d.isServerSwitchInProgress = [] { return false; };
  d.setServerSwitchInProgress = [](bool) {};
  MainScreenEventCoordinator coordinator(std::move(d));
  coordinator.setup();

  struct Case {
    const char* what;
    std::function<void()> act;
    std::function<bool()> done;
    bool announced;
  };
  // The cases share one store and one coordinator and run in this order. Each has its own sign
  // that its action has arrived: a connected server in the store, or the origin "user" on the last
  // disconnect.
  const Case cases[] = {
      {"a picked server",
       [] {
         AppServices::current().eventBus().publish(
             ServerSelectionEvent(std::nullopt, "srv-9", "Oslo 9", std::string("no"), EventMap::object()));
       },
       [&store] { return store.snapshot().connectedServer.has_value(); }, false},
      {"a disconnect while disconnected",
       [&vpn] { platform::spawn(vpn->disconnectVpn(false, std::string("user"))); },
       [&store] { return store.snapshot().lastDisconnectOrigin == "user"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Snapshot and request count are taken right before the action, so the comparisons below cover
    // this case alone.
    const VpnConnectionSnapshot before = store.snapshot();
    const std::size_t asked = geolocationRequests();
    c.act();
    ASSERT_TRUE(uitest::pumpUntil(c.done, 30000));
    if (c.announced) {
      // The lookup starts some time after the announcement, so the test waits for the count to
      // rise.
      ASSERT_TRUE(uitest::pumpUntil([&] { return geolocationRequests() > asked; }, 30000));
      EXPECT_GT(store.snapshot().stageAnnouncements, before.stageAnnouncements);
    } else {
      // Here no request may come, so open work is allowed to pass before the count is compared.
      settle();
      EXPECT_EQ(geolocationRequests(), asked);
      EXPECT_EQ(store.snapshot().stageAnnouncements, before.stageAnnouncements);
    }
    // Holds in both cases, so a comparison of stages could not tell them apart. Only the count of
    // announcements differs.
    EXPECT_TRUE(store.snapshot().sameStageAs(before));
    // Ends a lookup that the case has started, so the next case counts from a quiet state.
    settle();
  }
  // The coordinator holds a plain pointer to the display, so it is shut down before TearDown()
  // destroys that display.
  coordinator.dispose();
}

TEST_F(LocationServicesTest, LabelsAndAddressWordsAreInTheUsersLanguage) {
  // Replaces the English texts attached in SetUp(), before the display exists to read them.
  L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("de")));
  start(VpnConnectionState::connected);
  const std::unique_ptr<AppLocalizations> de = lookupAppLocalizations("de");
  EXPECT_TRUE(waitFor({de->vpnConnected(), de->protected_(), "XX"})) << shown();
  // Guards the check above: if the German text were the same as the English one, an untranslated
  // label would pass too.
  EXPECT_NE(de->vpnConnected(), "VPN Connected");
}

TEST_F(LocationServicesTest, UserDisconnectShowsTheCachedPlaceAtOnceAndTheFreshOneLater) {
  first.onJson("GET", "/json", 200, place("203.0.113.7", "Berlin", "Germany", "DE"));
  start();
  ASSERT_TRUE(waitFor(kBerlin)) << shown();
  settle();
  ASSERT_EQ(LocationServices::cachedUserLocation(), "Berlin, Germany");

  facts.connectedServer = locationServer("jp-1", "Japan", "Tokyo", "JP");
  // The server is set before the commit, because the display reads it when the commit wakes it.
  commit(VpnConnectionState::connected);
  ASSERT_TRUE(waitFor({"Japan", "Protected", "JP"})) << shown();
  settle();
  EXPECT_EQ(LocationServices::cachedUserLocation(), "Berlin, Germany") << "the tunnel's place is never cached";

  first.clearRoutes();
  // A different place from the cached one, so that the history can tell the restored text from the
  // fresh answer.
  first.onJson("GET", "/json", 200, place("198.51.100.4", "Paris", "France", "FR"));
  first.clearRequests();
  facts.connectedServer.reset();
  facts.lastOrigin = "user";
  // Starts the history over with the current text as entry 0. Entry 1 is then the first change
  // after the disconnect: Japan, Berlin, Paris.
  history.assign(1, {clock->monotonicNow(), shown()});
  const Millis disconnectedAt = clock->monotonicNow();
  commit(VpnConnectionState::disconnected);
  const Shown paris{"Paris, France", "198.51.100.4", "FR"};
  ASSERT_TRUE(waitFor(paris)) << shown();

  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[1].second, kBerlin);
  EXPECT_EQ(history[1].first, disconnectedAt) << "the cached place shows at once";
  // A negative time means not found yet, so the loop keeps the first moment Paris appeared and
  // ignores later entries.
  Millis freshAt{-1};
  for (const auto& [at, s] : history)
    if (s == paris && freshAt < Millis(0)) freshAt = at;
  EXPECT_EQ(freshAt - disconnectedAt, LocationServices::kRefetchAfterUserDisconnect);
  // Requests were cleared before the disconnect, so a count of one shows that restoring the cached
  // place asked no service.
  EXPECT_EQ(first.requestCount(), 1u);
}

TEST_F(LocationServicesTest, SystemDisconnectShowsDetectingAndLooksUpAtOnce) {
  facts.connectedServer = locationServer("jp-1", "Japan", "Tokyo", "JP");
  // Begins with the tunnel up, so no own place has been looked up or cached that a disconnect
  // could bring back.
  start(VpnConnectionState::connected);
  ASSERT_TRUE(waitFor({"Japan", "Protected", "JP"})) << shown();
  settle();
  first.on("GET", "/json", FakeResponse{200, {}, place("203.0.113.7", "Berlin", "Germany", "DE").dump(), false, 300});
  facts.connectedServer.reset();
  facts.lastOrigin = "system";
  history.assign(1, {clock->monotonicNow(), shown()});
  const Millis disconnectedAt = clock->monotonicNow();
  commit(VpnConnectionState::disconnected);
  ASSERT_TRUE(waitFor(kBerlin)) << shown();
  // Entry 0 is the tunnel's text, so at least two changes must follow: detecting, then the place.
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[1].second, (Shown{"Detecting...", "Detecting...", "XX"}));
  // The virtual time of the last change equals that of the disconnect, so no timer had to run out
  // before the lookup.
  EXPECT_EQ(history.back().first, disconnectedAt) << "no delay before the lookup";
}

TEST_F(LocationServicesTest, WaitingForTheLookupShowsDetectingThenTheFailure) {
  // The services accept the request and don't answer it, so only the time limit can end each
  // attempt.
  for (auto* f : {&first, &second, &third}) f->setFallback([](const auto&) { return FakeResponse::stalled(); });
  start();
  const Shown detecting{"Detecting...", "Detecting...", "XX"};
  ASSERT_TRUE(waitFor(detecting)) << shown();
  // Every round waits for the service's single request and then lets its time run out, which sends
  // the lookup to the next one. The text must stay the same throughout, and the failure may show
  // only after the third.
  for (auto* f : {&first, &second, &third}) {
    ASSERT_TRUE(uitest::pumpUntil([f] { return f->requestCount() == 1; }));
    EXPECT_EQ(shown(), detecting);
    clock->advance(LocationService::kRequestTimeout);
  }
  EXPECT_TRUE(waitFor({"Check connection", "Unable to detect", "XX"})) << shown();
  // A failed lookup must not leave its message behind as the user's remembered place.
  EXPECT_EQ(LocationServices::cachedUserLocation(), "");
}

TEST_F(LocationServicesTest, DisconnectDuringASwitchKeepsTheTarget) {
  // The list holds the current server, the target and an uninvolved third one, us-1, which is used
  // for the unrelated completion below.
  AppServices::current().serverList().commit(
      {.servers = VpnServerRows{locationRow("de-1", "Germany", "DE"), locationRow("jp-1", "Japan", "JP"), locationRow("us-1", "United States", "US")}});
  facts.connectedServer = locationServer("de-1", "Germany", "Berlin", "DE");
  start(VpnConnectionState::connected);
  ASSERT_TRUE(waitFor({"Germany", "Protected", "DE"})) << shown();
  settle();

  // The main screen marks its switch, the switch service announces it.
  env.services().switchStateStore().beginUiSwitch("jp-1");
  AppServices::current().eventBus().publish(VpnServerSwitchStartedEvent("de-1", "jp-1", "jp-tokyo"));
  const Shown target{"Connecting to Japan", "Connecting...", "JP"};
  ASSERT_TRUE(waitFor(target)) << shown();
  // Taken once the target is shown. From here to the unrelated completion the number must not
  // change, because a lookup during a switch would replace the target with a public place.
  const std::size_t before = geolocationRequests();

  facts.connectedServer.reset();
  facts.lastOrigin = "switch";
  commit(VpnConnectionState::disconnected);
  // Gives a wrongly started lookup the time to be sent and answered, so that the unchanged text
  // means something.
  settle();
  EXPECT_EQ(shown(), target);

  // A completion for another server than the pending target changes nothing.
  AppServices::current().eventBus().publish(VpnServerSwitchCompletedEvent(true, std::nullopt, std::string("us-1")));
  settle();
  EXPECT_EQ(shown(), target);
  EXPECT_EQ(geolocationRequests(), before);

  // The switch's own completion shows the new server.
  facts.connectedServer = locationServer("jp-1", "Japan", "Tokyo", "JP");
  // Facts and store already describe the new tunnel when the completion is published, as the
  // display reads them in answer to it.
  commit(VpnConnectionState::connected);
  AppServices::current().eventBus().publish(VpnServerSwitchCompletedEvent(true, std::nullopt, std::string("jp-1")));
  EXPECT_TRUE(waitFor({"Japan", "Protected", "JP"})) << shown();
}

TEST_F(LocationServicesTest, SwitchToAnUnlistedServerNamesTheCountryOfItsName) {
  facts.connectedServer = locationServer("de-1", "Germany", "Berlin", "DE");
  start(VpnConnectionState::connected);
  ASSERT_TRUE(waitFor({"Germany", "Protected", "DE"})) << shown();
  struct Case {
    const char* toName;
    Shown expected;
  };
  // The id unlisted-9 is in no list, so only the name is left. "fr-paris-2" begins with the code
  // of France; "zz" belongs to no country, and "x" is too short to hold a code.
  const Case cases[] = {
      {"fr-paris-2", {"Connecting to France", "Connecting...", "FR"}},
      {"zz-nowhere", {"Connecting to Unknown Location", "Connecting...", "XX"}},
      {"x", {"Connecting to Unknown Location", "Connecting...", "XX"}},
  };
  for (const auto& c : cases) {
    AppServices::current().eventBus().publish(VpnServerSwitchStartedEvent("de-1", "unlisted-9", c.toName));
    EXPECT_TRUE(waitFor(c.expected)) << c.toName << ": " << shown();
  }
  // A failed switch while the tunnel is still up leaves the public look-up alone.
  const std::size_t before = geolocationRequests();
  // The store still says connected, so a failure is no reason to look up the public place.
  AppServices::current().eventBus().publish(VpnServerSwitchCompletedEvent(false, std::string("timeout")));
  settle();
  EXPECT_EQ(geolocationRequests(), before);
  // A pick while connected shows the tunnel's server again.
  AppServices::current().eventBus().publish(ServerSelectionEvent(std::nullopt, "de-1", "de-1"));
  EXPECT_TRUE(waitFor({"Germany", "Protected", "DE"})) << shown();
}

TEST_F(LocationServicesTest, AStreamUpdateReadingProtectedWhileDisconnectedIsIgnored) {
  first.onJson("GET", "/json", 200, place("203.0.113.7", "Berlin", "Germany", "DE"));
  start();
  ASSERT_TRUE(waitFor(kBerlin)) << shown();
  settle();
  first.clearRoutes();
  // The address is the very word the row shows for a tunnel, which would be false while
  // disconnected.
  first.onJson("GET", "/json", 200, place("Protected", "Elsewhere", "Nowhere", "NW"));
  // Asks the public location service directly, so the result reaches the display only as an update
  // from that service.
  platform::runTask(AppServices::current().locationService().getCurrentLocation());
  settle();
  // The service itself has taken the answer over, so it is the display that left the update aside.
  EXPECT_EQ(AppServices::current().locationService().ip, "Protected");
  EXPECT_EQ(shown(), kBerlin);

  first.clearRoutes();
  // An ordinary answer by the same route must get through, which shows that the display still
  // listens after ignoring one.
  first.onJson("GET", "/json", 200, place("198.51.100.4", "Paris", "France", "FR"));
  platform::runTask(AppServices::current().locationService().getCurrentLocation());
  EXPECT_TRUE(waitFor({"Paris, France", "198.51.100.4", "FR"})) << "other updates are shown: " << shown();
}

TEST_F(LocationServicesTest, NoLogFileHoldsThePlaceAndOutsideTextStaysOnItsLine) {
  // Switched on before the display starts, so the lines of its first lookup are in the file as
  // well.
  platform::runTask(AppLogger::setFileLoggingEnabled(true));
  ASSERT_TRUE(AppLogger::fileLoggingActive());
  first.onJson("GET", "/json", 200, place("203.0.113.7", "Berlin", "Germany", "DE"));
  start();
  ASSERT_TRUE(waitFor(kBerlin)) << shown();
  settle();
  // A user disconnect restores the cached place and logs it.
  facts.connectedServer = locationServer("jp-1", "Japan", "Tokyo", "JP");
  commit(VpnConnectionState::connected);
  ASSERT_TRUE(waitFor({"Japan", "Protected", "JP"}));
  first.clearRoutes();
  // The line break in the city is shown as it is, but in the log it must not begin a new line.
  first.onJson("GET", "/json", 200, place("203.0.113.8", "X\nFORGED", "Germany", "DE"));
  facts.connectedServer.reset();
  facts.lastOrigin = "user";
  commit(VpnConnectionState::disconnected);
  ASSERT_TRUE(waitFor({"X\nFORGED, Germany", "203.0.113.8", "DE"})) << shown();
  settle();
  std::ifstream in(*AppLogger::appLogPath());
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  platform::runTask(AppLogger::setFileLoggingEnabled(false));
  // These three lines must be present. Otherwise the search below could succeed just because
  // nothing about the location was logged.
  ASSERT_NE(text.find("Location cache saved"), std::string::npos) << text;
  ASSERT_NE(text.find("Restoring cached location"), std::string::npos);
  ASSERT_NE(text.find("LocationServices.stream: received update"), std::string::npos);
  // Besides the plain texts, this covers two less obvious forms of the country: the pair U+1F1E9
  // U+1F1EA, which is the flag emoji for DE, and the file name of its flag image.
  for (const char* secret : {"Berlin", "Germany", "203.0.113.7", "203.0.113.8", "\U0001F1E9\U0001F1EA", "/de.png"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  // Log entries open with a bracket. A line break written out unchanged would leave a line
  // starting with "FORGED", which fails here.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(line.rfind("[", 0), 0u) << "a line of its own: " << line;
}

// The status overlay's location row as each state publishes it, rendered
// from a real display on the harness's page in each language.
TEST_F(LocationServicesTest, LocationRowScreenshots) {
  struct State {
    const char* name;
    std::function<void(LocationServicesTest&)> arrange;
    VpnConnectionState state;
    const char* code;
  };
  const std::vector<State> states = {
      {"public_place",
       [](LocationServicesTest& t) {
         t.first.onJson("GET", "/json", 200, place("203.0.113.7", "Berlin", "Germany", "DE"));
       },
       VpnConnectionState::disconnected, "DE"},
      {"lookup_failed",
       [](LocationServicesTest& t) {
         for (auto* f : {&t.first, &t.second, &t.third}) f->setFallback([](const auto&) { return FakeResponse{500}; });
       },
       VpnConnectionState::disconnected, "XX"},
      {"connected",
       [](LocationServicesTest& t) { t.facts.connectedServer = locationServer("de-1", "Germany", "Frankfurt", "DE"); },
       VpnConnectionState::connected, "DE"},
      {"connecting_to_target",
       [](LocationServicesTest& t) {
         AppServices::current().serverList().commit({.servers = VpnServerRows{locationRow("jp-1", "Japan", "JP")}});
         t.env.services().switchStateStore().beginUiSwitch("jp-1");
       },
       VpnConnectionState::connecting, "JP"},
      // Last: its stalled requests stay open until the test ends.
      {"detecting",
       [](LocationServicesTest& t) {
         for (auto* f : {&t.first, &t.second, &t.third})
           f->setFallback([](const auto&) { return FakeResponse::stalled(); });
       },
       VpnConnectionState::disconnected, "XX"},
  };
  // The rows are drawn on pages of the harness, so the fixture's own window is put out of the way.
  window->hide();
  for (const auto& st : states) {
    SCOPED_TRACE(st.name);
    const auto shots = testing::captureScreenshots(
        "main_location_row", st.name,
        [&](Gtk::Widget& page) -> Gtk::Widget* {
          // Runs for each page, so every picture comes from a new app and not from what the
          // previous language left behind.
          freshWorld();
          st.arrange(*this);
          // start() builds the display on whatever this member points to. It is set to the
          // harness's page for that call and put back afterwards, so the fixture keeps its own
          // widget.
          Gtk::Widget* savedScreen = screen;
          screen = dynamic_cast<Gtk::Box*>(&page);
          start(st.state);
          uitest::pumpUntil([&] { return provider->countryCode() == st.code && history.size() > 1; }, 30000);
          // A fixed time instead of settle(), since the requests of the detecting state stay open.
          uitest::pumpFor(100);
          screen = dynamic_cast<Gtk::Box*>(savedScreen);
          VpnStatusOverlayFields fields;
          const AppLocalizations& l = *L10nX::maybeL10n(page);
          fields.title = st.state == VpnConnectionState::connected    ? l.connected()
                         : st.state == VpnConnectionState::connecting ? l.connecting()
                                                                      : l.disconnected();
          fields.subtitle = provider->ipText();
          fields.locationLabel = provider->locationText();
          fields.countryCode = provider->countryCode();
          auto* overlay = Gtk::manage(new VpnStatusOverlay(page, fields));
          overlay->set_margin_top(300);
          // The overlay has been given its texts by now. The display is tied to this page, so it
          // is removed before the harness goes on with the next one.
          services.reset();
          return overlay;
        },
        {.untranslated = {"Berlin, Germany", "203.0.113.7", "Germany", "Connecting to Japan"}});
    // The message is only put together when the check fails, that is when there is at least one
    // problem, so taking the first entry is valid.
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.language << ": " << shot.problems[0];
  }
}

}  // namespace
}  // namespace nelvo
