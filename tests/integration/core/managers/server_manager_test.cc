// The server manager over the real list and configuration caches on disk,
// fed by the catalogue on FakeNelvoService, with the real unified VPN
// service over a scripted engine, the real preference store, a scripted
// location and the virtual clock.
#include "core/managers/server_manager.h"
#include "core/onboarding/onboarding_favorites_hydrator.h"

#include <gtest/gtest.h>

#include "app_services.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/shell/home_screen_warmup.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "platform/io/preferences.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "platform/async/spawn.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "tests/fakes/held_lock.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

constexpr const char* kListPath = "/api/v1/vpn/servers";

// What the manager told its owner and the bus.
struct Heard {
  std::vector<std::string> errors;
  std::vector<bool> loading;
  int updates = 0;
  std::vector<std::string> selected;  // "" for none
  std::vector<ActionCompletedEvent> loads;
  std::vector<ServerListUpdatedEvent> lists;
  std::vector<ServerSelectionEvent> selections;
  // Last member, so it is destroyed before the lists its handler appends to.
  Subscription bus;
};

// A case builds its world in steps: install a catalogue, start the caches, make the manager, start
// the VPN service if it matters, then `initialize`. `startVpn` needs the manager to exist already.
// What a case steers, such as the country code or the permission to fetch, sits in plain fields
// that the manager reads through callbacks.
class ServerManagerTest : public ::testing::Test {
 protected:
  // Static with the engine as a parameter, because it runs while the members are still being
  // constructed.
  static AppTestEnv::Options options(std::shared_ptr<ScriptedPlatformVpn> engine) {
    AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }

  void SetUp() override {
    app.useApi(service.baseUrl() + "/api/v1");
    app.services().useOwnerSessionAccount(account);
    const std::string base = service.baseUrl() + "/api/v1";
    // The configuration fetcher also gets the account source; the list fetcher works from the
    // address alone.
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
  }
  void TearDown() override {
    // The manager goes first because it was configured with the VPN service. The loop then gets 20
    // ms to finish queued work while the fixture's members it may point to still exist.
    manager.reset();
    if (vpn) runTask(vpn->dispose());
    runLoopFor(Millis(20));
  }

  // The catalogue with configurations that a signed-in tunnel session may fetch.
  void serveCatalogueWithTunnelSession() {
    catalogue.username = "vpn-user";
    catalogue.password = "vpn-pass";
    catalogue.install(service);
    // One year in seconds, so the token outlasts the 31 days that a case below moves the clock.
    vpnAccount->configTokenTtl = 3600 * 24 * 365;
    NelvoApiFixtures::install(service, vpnAccount);
    app.services().useCredentialBackend(
        std::make_shared<LinuxFileCredentialBackend>(app.dir().path() + "/credentials", nullptr));
  }
  // A failed ASSERT in here leaves this helper, not the calling test, which goes on without a
  // session.
  void signIn() {
    ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(vpnAccount->username, vpnAccount->password)).success);
  }

  // The caches started as the registry starts them, with the start-up fetch done.
  void startCaches(bool expectList = true) {
    runTask(AppServices::current().configCache().start());
    runTask(AppServices::current().serverListCache().start());
    // With a list expected, the wait ends as soon as the cache holds one. Without, there is no
    // condition to wait for, so the loop just runs for a fixed 50 ms.
    if (expectList)
      ASSERT_TRUE(runLoopUntil([] { return !AppServices::current().serverListCache().cachedServerList().empty(); },
                               Millis(30000)));
    else
      runLoopFor(Millis(50));
  }

  void makeManager() {
    ServerManager::Dependencies d;
    // The process-wide parts of the test's service set; what a case steers
    // comes from the fixture.
    d.locks = &AppServices::current().locks();
    d.listCache = &AppServices::current().serverListCache();
    d.configCache = &AppServices::current().configCache();
    d.bus = &AppServices::current().eventBus();
    d.store = &AppServices::current().serverList();
    d.switchState = &AppServices::current().switchStateStore();
    d.recents = &AppServices::current().recentServers();
    d.configsRevision = [] { return AppServices::current().authService().lastConfigsRevision(); };
    // Here and in the location callbacks the field is read at each call, so a test can change it
    // after the manager was built.
    d.canFetchServerConfig = [this] { return canFetch; };
    d.requestLocation = [this] { return askLocation(this); };
    d.locationCountryCode = [this] { return countryCode; };
    d.locationIsFetching = [this] { return locationBusy; };
    // There are no frames in a test; a later turn of the loop takes the place of the next frame.
    d.afterNextFrame = [](std::function<void()> step) { post(std::move(step)); };
    d.preferredServerIds = [] { return preferredIds(); };
    d.hydrateOnboardingFavorites = [](VpnServerRows rows) {
      return AppServices::current().onboardingFavorites().hydrateRowsIfNeeded(std::move(rows));
    };
    manager = std::make_unique<ServerManager>(std::move(d));
  }
  // As the program gives them: the remembered server, the favourites, the
  // recent servers.
  static Task<std::vector<std::string>> preferredIds() {
    std::vector<std::string> ids;
    // The last server can turn up again among the recent ones. Repeats are left in, since the
    // manager drops them when it builds its prioritised list.
    if (auto last = AppServices::current().recentServers().lastServerId()) ids.push_back(*last);
    // If the favourites cannot be read, they are left out and the other ids still count.
    Result<std::vector<std::string>> favourites = co_await AppServices::current().appCache().getFavoriteServerIds();
    if (favourites.isSuccess() && favourites.data())
      ids.insert(ids.end(), favourites.data()->begin(), favourites.data()->end());
    for (const std::string& id : AppServices::current().recentServers().recentServers()) ids.push_back(id);
    co_return ids;
  }
  static Task<void> askLocation(ServerManagerTest* self) {
    // Just counts the request. The country code stays what the test set, so a lookup by itself
    // never makes a country known.
    ++self->locationRequests;
    co_return;
  }

  void initialize() {
    // Cases with a VPN service have made the manager earlier, because `startVpn` configures it;
    // the others get it here.
    if (!manager) makeManager();
    ServerManagerOperations::Callbacks c;
    c.onError = [this](const std::string& e) { heard.errors.push_back(e); };
    c.onLoadingChanged = [this](bool v) { heard.loading.push_back(v); };
    c.onServersUpdated = [this](const VpnServerRows&) { ++heard.updates; };
    // A null row means the selection was cleared, and is recorded as an empty string.
    c.onServerSelected = [this](const VpnServerRow& s) { heard.selected.push_back(s ? s->id : ""); };
    heard.bus = AppServices::current().eventBus().subscribe([this](const AppEvent& e) {
      if (auto* a = dynamic_cast<const ActionCompletedEvent*>(&e)) heard.loads.push_back(*a);
      if (auto* l = dynamic_cast<const ServerListUpdatedEvent*>(&e)) heard.lists.push_back(*l);
      if (auto* s = dynamic_cast<const ServerSelectionEvent*>(&e)) heard.selections.push_back(*s);
    });
    manager->initialize(std::move(c));
    // Gives work queued by `initialize` a turn before the test looks at anything.
    settle();
  }

  // The real VPN service, started on what the preference file holds.
  void startVpn() {
    // Preferences that a case relies on, such as `vpn_has_ever_connected` or the stored tunnel
    // state, must be written before this point.
    vpn = UnifiedVpnService::bootstrap();
    runTask(vpn->initialize());
    manager->configure(vpn);
  }
  // A tunnel of an earlier run to `serverId` that the engine still reports up.
  void storeRunningTunnel(const std::string& serverId) {
    json server = {{"id", serverId}, {"name", "Tunnel"}, {"country", "Germany"}, {"countryCode", "DE"}};
    json state = {{"connectionState", 5},           {"vpnState", "connected"},
                  {"previousVpnState", "connecting"}, {"connectedAt", "2026-12-14T15:13:09.123"},
                  {"connectedServer", server}};
    Preferences::instance().setString("unified_vpn_state", state.dump());
    Preferences::instance().setBool("vpn_has_ever_connected", true);
    // The engine has to tell the same story as the stored state. Call this helper before
    // `startVpn`, which is when both are taken up.
    engine->currentState = "connected";
    engine->connected = true;
  }

  void settle() { runLoopFor(Millis(1)); }

  // Serves `body` as the list under a new entity tag.
  void serve(const json& body) {
    // Static, so the number goes on rising across tests and no two served bodies share a tag. With
    // a repeated tag, changed rows could pass for an unchanged list.
    static int version = 1;
    const std::string tag = "\"cat-served-" + std::to_string(++version) + "\"";
    const std::string text = body.dump();
    // The handler outlives this function, so the tag and text are captured by value.
    service.on("GET", kListPath, [tag, text](const FakeRequest&) {
      FakeResponse out;
      out.headers = {{"etag", tag}, {"x-servers-revision", "rev-x"}, {"content-type", "application/json"}};
      out.body = text;
      return out;
    });
  }
  // The reference points into `body` and is meant for editing it in place, before `serve` takes
  // its copy as text.
  json& rowsOf(json& body) { return body["data"]["servers"]; }

  // Ids of the servers whose configuration was asked for, in order of arrival. For
  // "/api/v1/vpn/servers/srv-5/config" the prefix takes 20 characters and "/config" 7 of the 32,
  // which leaves the 5 of "srv-5". The strict length check keeps out a path with an empty id.
  std::vector<std::string> configRequestIds() const {
    std::vector<std::string> ids;
    const std::string prefix = "/api/v1/vpn/servers/";
    for (const FakeRequest& r : service.requests())
      if (r.path.rfind(prefix, 0) == 0 && r.path.size() > prefix.size() + 7 &&
          r.path.compare(r.path.size() - 7, 7, "/config") == 0)
        ids.push_back(r.path.substr(prefix.size(), r.path.size() - prefix.size() - 7));
    return ids;
  }
  // Runs the loop, moving the virtual clock on a second at every check,
  // until `done` holds (the preloading waits on the virtual clock between
  // its batches).
  bool pumpUntil(const std::function<bool()>& done) {
    return runLoopUntil(
        [&] {
          // Checked before the clock moves, so a condition that already holds costs no virtual
          // time.
          if (done()) return true;
          clock->advance(1s);
          return false;
        },
        Millis(60000));
  }
  std::string selectedId() const { return manager->selectedServer() ? manager->selectedServer()->id : ""; }
  VpnServerRow listed(const std::string& id) const { return manager->getServerById(id); }
  ServerListStore& store() { return AppServices::current().serverList(); }

  // First member, so what is built after it already sees virtual time, and it is destroyed last.
  // The start is cut to a whole second: 1700000000123 becomes 1700000000000.
  ScopedVirtualClock clock{WallTimes::toEpochMs(WallTimes::now()) / 1000 * 1000};
  FakeNelvoService service;
  // Must stand before `app`, whose initializer passes the engine on.
  std::shared_ptr<ScriptedPlatformVpn> engine = std::make_shared<ScriptedPlatformVpn>();
  AppTestEnv app{options(engine)};
  std::shared_ptr<SignedInAccount> account = std::make_shared<SignedInAccount>();
  ServerCatalogue catalogue{300};
  std::shared_ptr<FakeVpnAccount> vpnAccount = std::make_shared<FakeVpnAccount>();
  std::unique_ptr<ServerManager> manager;
  std::shared_ptr<UnifiedVpnService> vpn;
  Heard heard;
  // Off by default: the manager is told that it may not fetch configurations until a test switches
  // this on.
  bool canFetch = false;
  // Acts as "no country known": with it the initial selection finds no server.
  std::string countryCode = "XX";
  bool locationBusy = false;
  int locationRequests = 0;
};

}  // namespace

TEST_F(ServerManagerTest, RefreshReasonsFollowTheirTableUnderTheThrottle) {
  catalogue.install(service);
  startCaches();
  initialize();
  ASSERT_EQ(manager->servers().size(), 300u) << "the cached list is taken at once";

  // A list refreshed 46 minutes ago is soft-stale.
  clock->advance(46min);
  // Starts the time in the background that the "resume" reason is measured by; the boundary of 300
  // s itself counts as long enough.
  manager->notifyAppPaused();
  clock->advance(299s);
  EXPECT_FALSE(manager->_shouldAttemptRefresh("resume")) << "299 s in the background";
  clock->advance(1s);
  EXPECT_TRUE(manager->_shouldAttemptRefresh("resume")) << "300 s in the background";
  {
    // The first `settle` lets the lock be taken, the one after the block lets its release go
    // through. The same question that was just answered with yes is now answered with no.
    HeldLock switching(app.services().locks(), "switch_server");
    settle();
    EXPECT_FALSE(manager->_shouldAttemptRefresh("resume")) << "a switch is running";
  }
  settle();

  // The list is an hour old now.
  clock->advance(60min - 46min - 300s);
  // 46 min, 300 s and these 9 min make 60 min. At that age "load" still holds back, while "launch"
  // and "manual" go ahead.
  EXPECT_FALSE(manager->_shouldAttemptRefresh("load"));
  EXPECT_TRUE(manager->_shouldAttemptRefresh("launch"));
  EXPECT_TRUE(manager->_shouldAttemptRefresh("manual"));

  // "config_unavailable" loads, then the throttle holds every reason for 120 s.
  const std::size_t before = service.requests("GET", kListPath).size();
  runTask(manager->refreshIfStale("config_unavailable"));
  EXPECT_EQ(service.requests("GET", kListPath).size(), before + 1);
  for (const char* reason : {"config_unavailable", "fcm", "launch", "load", "manual"})
    EXPECT_FALSE(manager->_shouldAttemptRefresh(reason)) << reason;
  // 119 s and 1 s reach the 120 s exactly, so the window is open again at the limit, not after it.
  clock->advance(119s);
  EXPECT_FALSE(manager->_shouldAttemptRefresh("config_unavailable"));
  clock->advance(1s);
  EXPECT_TRUE(manager->_shouldAttemptRefresh("config_unavailable"));
}

TEST_F(ServerManagerTest, AnUnchangedUnforcedFetchChangesNothingAndRestartsTheThrottle) {
  catalogue.install(service);
  startCaches();
  initialize();
  settle();
  // Older than the 46 minutes that made the list soft-stale above, so an unforced refresh is
  // willing to ask.
  clock->advance(50min);
  // Compares the list object itself, not its contents, so a commit of an equal copy would be
  // noticed too.
  const auto identity = store().listInstanceIdentity();
  ASSERT_TRUE(manager->_shouldAttemptRefresh("fcm"));
  const std::size_t before = service.requests("GET", kListPath).size();
  runTask(manager->refreshIfStale("manual"));
  settle();
  EXPECT_EQ(service.requests("GET", kListPath).size(), before + 1) << "the service was asked (and answered 304)";
  EXPECT_EQ(store().listInstanceIdentity(), identity) << "no store commit of the list";
  EXPECT_TRUE(heard.lists.empty());
  EXPECT_TRUE(configRequestIds().empty());
  // Listeners still hear that the load finished, even though the list stayed as it was.
  ASSERT_EQ(heard.loads.size(), 1u);
  EXPECT_TRUE(heard.loads[0].success);
  EXPECT_FALSE(manager->_shouldAttemptRefresh("fcm")) << "the throttle window started again";

  // A forced load within the window loads, twice in a row.
  runTask(manager->loadServerList());
  // One request from the refresh and two from the forced loads make `before + 3`; `loadServerList`
  // does not look at the throttle.
  runTask(manager->loadServerList());
  EXPECT_EQ(service.requests("GET", kListPath).size(), before + 3);
}

TEST_F(ServerManagerTest, AnEmptyListAndAFailingRetryReportTwiceAndStop) {
  // A well-formed answer with no rows. It is served before the caches start, so they have no
  // earlier list to fall back on.
  json empty = catalogue.listBody();
  rowsOf(empty) = json::array();
  serve(empty);
  startCaches(false);
  initialize();
  runTask(manager->loadServerList());
  ASSERT_EQ(heard.errors.size(), 1u);
  EXPECT_EQ(heard.errors[0], "Failed to load servers: Empty server list received");
  // Loading goes on and off once by the time the first attempt returns; the retry is still to
  // come.
  EXPECT_EQ(heard.loading, (std::vector<bool>{true, false}));
  EXPECT_FALSE(store().isLoading());

  // The retry comes 2 s later; the service now fails outright.
  service.on("GET", kListPath, FakeResponse::json(500, {{"success", false}, {"message", "down"}}));
  const std::size_t asked = service.requests("GET", kListPath).size();
  ASSERT_TRUE(runLoopUntil([&] { return heard.errors.size() == 2; }, Millis(30000)));
  EXPECT_GT(service.requests("GET", kListPath).size(), asked);
  // Well past the 2 s of the first retry, so a further one would have shown up.
  clock->advance(30s);
  runLoopFor(Millis(50));
  EXPECT_EQ(heard.errors.size(), 2u) << "no third attempt";
  ASSERT_EQ(heard.loads.size(), 2u);
  for (const auto& load : heard.loads) {
    EXPECT_EQ(load.actionType, "load_servers");
    EXPECT_FALSE(load.success);
    // Both reports carry this text, also the second, where the service answered 500. The event
    // speaks of the empty list, not of the status.
    EXPECT_EQ(load.error, "Empty server list received");
  }
  EXPECT_TRUE(manager->servers().empty());
}

TEST_F(ServerManagerTest, ABusyLoadOperationFailsTheAttemptWithoutAsking) {
  catalogue.install(service);
  startCaches();
  initialize();
  const std::size_t before = service.requests("GET", kListPath).size();
  {
    // Holds the operation that a load needs for itself. `settle` makes sure the lock is taken
    // before the load tries.
    HeldLock loading(app.services().locks(), "load_servers");
    settle();
    runTask(manager->loadServerList());
  }
  EXPECT_EQ(service.requests("GET", kListPath).size(), before);
  ASSERT_EQ(heard.errors.size(), 1u);
  EXPECT_EQ(heard.errors[0], "Failed to load servers: Server list loading already in progress");
  // A refused attempt leaves the cached list in place.
  EXPECT_EQ(manager->servers().size(), 300u);
}

TEST_F(ServerManagerTest, OneAddedAndOneChangedServerPreloadExactlyThoseTwoAddedFirst) {
  serveCatalogueWithTunnelSession();
  startCaches();
  signIn();
  makeManager();
  startVpn();
  initialize();
  settle();
  // Switched on after the cached list was taken in, so the preloading measured here comes from the
  // difference to the new list.
  canFetch = true;
  json body = catalogue.listBody();
  rowsOf(body)[4]["name"] = "Paris renamed";  // srv-5
  rowsOf(body).push_back(ServerCatalogue::serverJson(301));
  serve(body);
  runTask(manager->loadServerList());
  ASSERT_TRUE(runLoopUntil([&] { return configRequestIds().size() >= 2; }, Millis(30000)));
  runLoopFor(Millis(50));
  // Two requests are already in; moving the clock on gives a wrong third one the chance to appear.
  clock->advance(30s);
  runLoopFor(Millis(50));
  // The added server goes first, although the changed one stands far ahead of it in the list.
  EXPECT_EQ(configRequestIds(), (std::vector<std::string>{"srv-301", "srv-5"}));
  ASSERT_EQ(heard.lists.size(), 1u);
  EXPECT_EQ(heard.lists[0].servers.size(), 301u);
  EXPECT_TRUE(heard.lists[0].isRefresh);
  EXPECT_EQ(heard.lists[0].servers[4]["name"], "Paris renamed");
  EXPECT_EQ(store().servers().size(), 301u);
  // (The catalogue holds configurations for its first 300 servers only.)
  EXPECT_TRUE(runTask(AppServices::current().configCache().isConfigCached("srv-5")));
}

TEST_F(ServerManagerTest, SelectionsKeepTenRecentIdsSavingOffWritesNothingAndDemotedServersAreRefused) {
  catalogue.install(service);
  startCaches();
  initialize();
  Preferences& prefs = Preferences::instance();
  // Eleven selections for a list that holds ten: srv-11 down to srv-2 remain, newest first, and
  // srv-1 drops out.
  for (int i = 1; i <= 11; ++i) runTask(manager->selectServer(listed("srv-" + std::to_string(i)), true));
  std::vector<std::string> expected;
  for (int i = 11; i >= 2; --i) expected.push_back("srv-" + std::to_string(i));
  EXPECT_EQ(prefs.getStringList(test::accountDataKey("recent_servers")), expected) << "the eleventh drops the oldest";
  EXPECT_EQ(prefs.getString(test::accountDataKey("last_selected_server_id")), "srv-11");

  // Again: to the front without a repeat.
  runTask(manager->selectServer(listed("srv-4"), true));
  EXPECT_EQ(prefs.getStringList(test::accountDataKey("recent_servers"))->front(), "srv-4");
  EXPECT_EQ(prefs.getStringList(test::accountDataKey("recent_servers"))->size(), 10u);

  const auto recent = prefs.getStringList(test::accountDataKey("recent_servers"));
  // With saving off the manager and the store move to srv-20, while the preferences stay at srv-4.
  runTask(manager->selectServer(listed("srv-20"), false));
  settle();
  EXPECT_EQ(prefs.getStringList(test::accountDataKey("recent_servers")), recent);
  EXPECT_EQ(prefs.getString(test::accountDataKey("last_selected_server_id")), "srv-4");
  ASSERT_FALSE(heard.selections.empty());
  const ServerSelectionEvent& last = heard.selections.back();
  // `from` is the server selected before, so an event can be read without knowing the earlier
  // ones.
  EXPECT_EQ(last.from, "srv-4");
  EXPECT_EQ(last.to, "srv-20");
  EXPECT_EQ(last.countryCode, listed("srv-20")->countryCode);
  EXPECT_EQ(last.metadata["saveToPreferences"], false);
  EXPECT_EQ(selectedId(), "srv-20");
  EXPECT_EQ(store().selected()->id, "srv-20");
  // 11 selections in the loop, srv-4 again and srv-20 make 13.
  EXPECT_EQ(heard.selections.size(), 13u) << "one event per call, the same server again too";

  // Selecting a demoted server is dropped quietly: the selection stays and no event is published.
  store().demoteLocally("srv-30");
  runTask(manager->selectServer(listed("srv-30"), true));
  settle();
  EXPECT_EQ(selectedId(), "srv-20");
  EXPECT_EQ(heard.selections.size(), 13u);

  // The state machine reads the manager's rows.
  ServerManagerRowLookup lookup(*manager);
  std::optional<Server> server = lookup.getServerById("srv-30");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->name, listed("srv-30")->name);
  EXPECT_EQ(server->countryCode, listed("srv-30")->countryCode);
  // Demotion does not hide a row from the lookup, as srv-30 shows; an id that is not in the list
  // gives an empty result.
  EXPECT_FALSE(lookup.getServerById("srv-999"));
}

TEST_F(ServerManagerTest, NothingIsChosenBeforeTheFirstTunnelAndAfterwardsTheFirstActiveServerIs) {
  catalogue.install(service);
  startCaches();
  makeManager();
  startVpn();
  initialize();
  // Japan has a server in the list, so a choice by country would succeed if the manager were
  // allowed to make one.
  countryCode = "JP";
  // The next four steps are ways by which a server can be chosen for the user: a load, the initial
  // selection, the onboarding codes and a finished disconnect. None may do so yet.
  runTask(manager->loadServerList());
  runTask(manager->ensureInitialSelection());
  runTask(manager->applyOnboardingFavoriteLocations({"jp"}));
  AppServices::current().eventBus().publish(VpnDisconnectionCompletedEvent(true));
  runLoopFor(Millis(5));
  EXPECT_EQ(selectedId(), "") << "the user chooses until a tunnel has come up once";
  EXPECT_EQ(locationRequests, 0);
  EXPECT_FALSE(runTask(manager->guardSelectedServerForConnect()));

  // The first tunnel comes up and goes: the next disconnect picks for the user.
  engine->stages.add("connected");
  settle();
  ASSERT_TRUE(vpn->hasEverConnectedVpn());
  engine->stages.add("disconnected");
  settle();
  AppServices::current().eventBus().publish(VpnDisconnectionCompletedEvent(true));
  // The choice after a disconnect goes by list order: srv-1 comes out, not the first Japanese
  // server, although the country is JP.
  ASSERT_TRUE(runLoopUntil([&] { return selectedId() == "srv-1"; }, Millis(30000)));
}

TEST_F(ServerManagerTest, OnceConnectedBeforeTheInitialSelectionMatchesTheLocationsCountryCode) {
  catalogue.install(service);
  startCaches();
  // Written before `startVpn`, since the service reads it when it starts.
  Preferences::instance().setBool("vpn_has_ever_connected", true);
  makeManager();
  startVpn();
  ASSERT_TRUE(vpn->hasEverConnectedVpn());
  initialize();

  // No country known: nothing is chosen.
  runTask(manager->loadServerList());
  EXPECT_EQ(selectedId(), "");
  EXPECT_EQ(locationRequests, 1);

  // A lookup still running is waited for, at most ten times 500 ms.
  locationBusy = true;
  // Ten waits of 500 ms make the 5000 ms of virtual time. The lookup never finishes and the
  // country is still unknown, so nothing is chosen after the wait either.
  const Millis asked = clock->monotonicNow();
  runTask(manager->ensureInitialSelection());
  EXPECT_EQ(clock->monotonicNow() - asked, 5000ms);
  EXPECT_EQ(selectedId(), "");

  // The catalogue names its countries; the code finds the first Japanese server.
  locationBusy = false;
  countryCode = "JP";
  runTask(manager->ensureInitialSelection());
  EXPECT_EQ(selectedId(), "srv-5");
  EXPECT_EQ(listed("srv-5")->country, "Japan");
  // Unlike the pick for a running tunnel, this one is saved as the last selected server.
  EXPECT_EQ(Preferences::instance().getString(test::accountDataKey("last_selected_server_id")), "srv-5");
}

TEST_F(ServerManagerTest, OnboardingCodesSelectTheFirstServerOfTheFirstListedCountry) {
  json body = catalogue.listBody();
  json& rows = rowsOf(body);
  // Only French (n % 8 == 4) and Moroccan (n % 8 == 7) servers are listed.
  json kept = json::array();
  for (const json& r : rows)
    if (r["country"]["code"] == "FR" || r["country"]["code"] == "MA") kept.push_back(r);
  // `rows` refers into `body`, so this assignment changes what `serve` sends.
  rows = kept;
  serve(body);
  startCaches();
  Preferences::instance().setBool("vpn_has_ever_connected", true);
  makeManager();
  startVpn();
  initialize();
  // The numbers left are 4, 7, 12, 15 and so on, so srv-4 leads as the first French server and
  // srv-7 is the first Moroccan one.
  ASSERT_EQ(manager->servers().front()->id, "srv-4");

  // The rows share one manager, so the two that choose nothing come first, while the selection is
  // still empty. In the third row "de" has no server and "ma" decides: srv-7 wins although srv-4
  // stands earlier in the list. The order of the codes counts before the order of the list.
  struct Case {
    std::vector<std::string> codes;
    std::string selected;
  } cases[] = {
      {{"", "  "}, ""},            // nothing usable
      {{"zz"}, ""},                // unknown, and the location knows no country
      {{"de", "ma", "fr"}, "srv-7"},  // lower case; the first code with a server wins
      {{"de", "fr"}, "srv-4"},
  };
  for (const Case& c : cases) {
    runTask(manager->applyOnboardingFavoriteLocations(c.codes));
    EXPECT_EQ(selectedId(), c.selected) << c.codes.size();
  }
}

TEST_F(ServerManagerTest, ALiveTunnelsServerStaysSelectedWhenItLeavesTheListAndIsReplacedAfterTheDisconnect) {
  catalogue.install(service);
  startCaches();
  // Has to come before `startVpn`, so that the service finds the tunnel already up.
  storeRunningTunnel("srv-7");
  makeManager();
  startVpn();
  ASSERT_EQ(vpn->runtimeState().connectionState, VpnConnectionState::connected);
  initialize();
  runLoopFor(Millis(5));
  EXPECT_EQ(selectedId(), "srv-7") << "the connected server is selected from the cached list";
  EXPECT_FALSE(Preferences::instance().containsKey(test::accountDataKey("last_selected_server_id"))) << "with saving off";

  json body = catalogue.listBody();
  rowsOf(body).erase(rowsOf(body).begin() + 6);  // srv-7
  serve(body);
  // srv-7 is gone from the list now, but its tunnel still runs. The selection is kept, and the
  // connect guard below accepts it as well.
  runTask(manager->loadServerList());
  EXPECT_EQ(manager->servers().size(), 299u);
  EXPECT_EQ(selectedId(), "srv-7") << "kept while its tunnel runs";
  EXPECT_TRUE(runTask(manager->guardSelectedServerForConnect()));

  // A demoted server is passed over by the choice after the disconnect.
  runTask(manager->applyLocalDemotion("srv-1"));
  EXPECT_EQ(selectedId(), "srv-7");

  // The engine's own state is changed before the stage is announced, so asking the engine gives
  // the same answer as the event.
  engine->connected = false;
  engine->currentState = "disconnected";
  engine->stages.add("disconnected");
  settle();
  AppServices::current().eventBus().publish(VpnDisconnectionCompletedEvent(true));
  ASSERT_TRUE(runLoopUntil([&] { return selectedId() == "srv-2"; }, Millis(30000)));
  std::vector<std::string> expectedSelections = {"srv-7", "", "srv-2"};
  EXPECT_EQ(heard.selected, expectedSelections) << "cleared, then the first active server not demoted";
  // The replacement is saved, while the selection taken over from the running tunnel was not.
  EXPECT_EQ(Preferences::instance().getString(test::accountDataKey("last_selected_server_id")), "srv-2");
}

TEST_F(ServerManagerTest, CacheStatsCountValidAndHardExpiredConfigurations) {
  serveCatalogueWithTunnelSession();
  startCaches();
  signIn();
  initialize();
  StandardizedConfigCacheService& configs = AppServices::current().configCache();
  ASSERT_TRUE(runTask(configs.downloadAndCacheConfig("srv-1")));
  ASSERT_TRUE(runTask(configs.downloadAndCacheConfig("srv-2")));
  // The first two configurations are 31 days old after this jump and count as expired; the third
  // is fetched afterwards and is the valid one. Expired files stay on disk, so the file count is
  // 3.
  clock->jumpWall(std::chrono::duration_cast<Millis>(std::chrono::hours(24 * 31)));
  ASSERT_TRUE(runTask(configs.downloadAndCacheConfig("srv-3")));

  const json stats = runTask(manager->getCacheStats());
  const json& c = stats["configCache"];
  EXPECT_EQ(c["fileCount"], 3);
  EXPECT_EQ(c["validConfigs"], 1);
  EXPECT_EQ(c["expiredConfigs"], 2);
  EXPECT_EQ(c["expiredConfigs"], configs.getCacheStats()["hardExpiredConfigs"]);
  EXPECT_GT(c["totalSizeMB"].get<double>(), 0.0);
  const json& l = stats["serverListCache"];
  EXPECT_EQ(l["serverCount"], 300);
  // The catalogue's 300 servers go round eight countries.
  EXPECT_EQ(l["countries"], 8);
  EXPECT_EQ(l["isValid"], true);
  ASSERT_TRUE(l["cacheAge"].is_number());

  clock->jumpWall(std::chrono::duration_cast<Millis>(90min));
  const json later = runTask(manager->getCacheStats());
  // The age is in whole minutes, so 90 minutes on the wall clock add exactly 90.
  EXPECT_EQ(later["serverListCache"]["cacheAge"].get<std::int64_t>(), l["cacheAge"].get<std::int64_t>() + 90);
}

// The store and the manager are filled by separate warm-up steps, and the test checks that both
// end up with the same selection.
TEST_F(ServerManagerTest, WarmUpPutsTheCachedListIntoAnEmptyStoreAndTheStoredSelectionIntoTheManager) {
  catalogue.install(service);
  startCaches();
  Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "srv-42");
  // A tunnel has come up before, so a load would pick by country for a
  // manager without a selection.
  Preferences::instance().setBool("vpn_has_ever_connected", true);
  makeManager();
  startVpn();
  initialize();
  HomeScreenWarmup::applyCachedServerList(store(), AppServices::current().serverListCache());
  ASSERT_EQ(store().servers().size(), 300u);
  runTask(HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), *manager, store()));
  EXPECT_EQ(selectedId(), "srv-42") << "the manager owns the restored selection";
  ASSERT_TRUE(store().selected());
  EXPECT_EQ(store().selected()->id, "srv-42");

  // The start-up load keeps it: the country's first server does not replace it.
  countryCode = "JP";
  // With a tunnel known and a Japanese server in the list, this load would pick srv-5 for a
  // manager that had no selection.
  runTask(manager->loadServerList());
  EXPECT_EQ(selectedId(), "srv-42");
  EXPECT_EQ(store().selected()->id, "srv-42");
  EXPECT_TRUE(runTask(manager->guardSelectedServerForConnect()));
  EXPECT_EQ(selectedId(), "srv-42") << "a connect goes where the store points";

  // A store that holds a list keeps it.
  json body = catalogue.listBody();
  rowsOf(body).push_back(ServerCatalogue::serverJson(301));
  serve(body);
  // The cache now has 301 servers, while the store is cut down to one row below. That the one row
  // survives shows that the warm-up fills an empty store and leaves a filled one alone.
  runTask(AppServices::current().serverListCache().refreshServerList(true));
  ServerListStore::Commit mine;
  mine.servers = VpnServerRows{store().servers().front()};
  store().commit(mine);
  HomeScreenWarmup::applyCachedServerList(store(), AppServices::current().serverListCache());
  EXPECT_EQ(store().servers().size(), 1u);
}

TEST_F(ServerManagerTest, ARestoredServerThatLeftTheCatalogueIsClearedAndTheStoreFollows) {
  catalogue.install(service);
  startCaches();
  Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "srv-42");
  makeManager();
  startVpn();
  // Without an earlier tunnel there is no automatic replacement, so the cleared selection stays
  // visible to the checks below.
  ASSERT_FALSE(vpn->hasEverConnectedVpn());
  initialize();
  HomeScreenWarmup::applyCachedServerList(store(), AppServices::current().serverListCache());
  runTask(HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), *manager, store()));
  ASSERT_EQ(selectedId(), "srv-42");

  json body = catalogue.listBody();
  // Rows start at srv-1, so index 41 is srv-42.
  rowsOf(body).erase(rowsOf(body).begin() + 41);  // srv-42
  serve(body);
  runTask(manager->loadServerList());
  EXPECT_EQ(selectedId(), "") << "no tunnel has ever come up: the user chooses";
  EXPECT_FALSE(store().selected()) << "the chip shows no server a connect would not use";
  // The remembered id goes too, otherwise the next start would try to restore a server that the
  // list no longer has.
  EXPECT_FALSE(Preferences::instance().containsKey(test::accountDataKey("last_selected_server_id")));
  EXPECT_FALSE(runTask(manager->guardSelectedServerForConnect()));
}

TEST_F(ServerManagerTest, AFirstCatalogueOnANewDevicePreloadsOnlyTheCappedPrioritisedServers) {
  // A new device: nothing cached, the list arrives with the first load after
  // the sign-in. The user's remembered and favourite servers are known
  // already (the service's favourites are reconciled at sign-in).
  catalogue = ServerCatalogue(5000);
  // No route for the list is installed yet, so the caches start empty.
  startCaches(false);
  makeManager();
  startVpn();
  initialize();
  serveCatalogueWithTunnelSession();
  signIn();
  // Comes after the sign-in because the remembered server is kept under the signed-in account's
  // key.
  AppServices::current().recentServers().recordSelection("srv-4000");
  ASSERT_TRUE(runTask(AppServices::current().appCache().setFavoriteServerIds({"srv-2500", "srv-17"}, false)).isSuccess());
  canFetch = true;
  ASSERT_TRUE(manager->servers().empty());
  runTask(manager->loadServerList());
  ASSERT_EQ(manager->servers().size(), 5000u);
  // Plain waiting would stall between two batches; `pumpUntil` moves the virtual clock along.
  ASSERT_TRUE(pumpUntil([&] { return configRequestIds().size() >= ServerManager::kMaxPrioritized; }));
  // Long after the last batch nothing more is fetched.
  for (int i = 0; i < 20; ++i) {
    // Adds up to 20 minutes of virtual time, in steps so that a timer set by one batch can still
    // start the next.
    clock->advance(60s);
    runLoopFor(Millis(10));
  }
  const std::vector<std::string> fetched = configRequestIds();
  EXPECT_EQ(fetched.size(), ServerManager::kMaxPrioritized) << "never every server of the catalogue";
  // The set drops repeats, so equal sizes mean that each id was asked for once.
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size()) << "none twice";
  EXPECT_TRUE(heard.errors.empty()) << heard.errors.front();
  ASSERT_GE(fetched.size(), 3u);
  // The first batch's three downloads run at once: in any order.
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.begin() + 3),
            (std::set<std::string>{"srv-4000", "srv-2500", "srv-17"}))
      << "the remembered server and the favourites go first";
}

TEST_F(ServerManagerTest, APrioritisedRunTakesTheSelectionThenThePreferredServersAndStopsAtTheCap) {
  catalogue.install(service);
  startCaches();
  initialize();
  runTask(manager->selectServer(listed("srv-150"), false));
  // In the second row srv-150 is already first as the selection and is not repeated, "gone-server"
  // is not in the list and is skipped, and the second srv-290 is dropped.
  const struct {
    const char* name;
    std::vector<std::string> preferred;
    std::vector<std::string> head;
  } cases[] = {
      {"no preferred servers: the selection first", {}, {"srv-150"}},
      {"preferred in their order after the selection",
       {"srv-290", "srv-7", "srv-150", "gone-server", "srv-290"},
       {"srv-150", "srv-290", "srv-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VpnServerRows rows = manager->_getPrioritizedServerList(c.preferred);
    // Preferred servers alone would not fill the run; the remaining places up to the cap go to
    // other servers of the list.
    ASSERT_EQ(rows.size(), ServerManager::kMaxPrioritized);
    std::vector<std::string> ids;
    for (const VpnServerRow& row : rows) ids.push_back(row->id);
    // Just the head is compared, since the order of the servers that fill up the rest is not what
    // this case is about.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + c.head.size()), c.head);
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size()) << "no server twice";
  }
}

TEST_F(ServerManagerTest, AnAccountChangeDropsTheSelectionAndRestoresTheNewAccountsRememberedServer) {
  catalogue.install(service);
  startCaches();
  initialize();
  AuthStateStore& state = AppServices::current().authState();
  state.commitAccount(true, 42);
  // Saved under account 42, because the preference key belongs to the account signed in at that
  // moment.
  runTask(manager->selectServer(listed("srv-10"), true));
  state.commitAccount(true, 43);
  runTask(manager->followAccountChange());
  // Account 43 has no remembered server yet, so there is nothing to restore.
  EXPECT_EQ(selectedId(), "") << "nothing of the first account's choice stays";
  EXPECT_FALSE(store().selected());
  // Gives account 43 a remembered server of its own. Going back to 42 must then bring srv-10, not
  // the more recent srv-20.
  runTask(manager->selectServer(listed("srv-20"), true));
  state.commitAccount(true, 42);
  runTask(manager->followAccountChange());
  EXPECT_EQ(selectedId(), "srv-10") << "the first account's remembered server";
  EXPECT_EQ(store().selected()->id, "srv-10");
}

}  // namespace nelvo
