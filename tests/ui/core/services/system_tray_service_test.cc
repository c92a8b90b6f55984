// SystemTrayService against a recording tray and window manager, on virtual time.
#include "core/services/shell/system_tray_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/events/app_event_bus.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "platform/async/run.h"
#include "tests/ui/core/services/shell_test_support.h"
#include "tests/fakes/plugins/fake_plugins.h"

namespace nelvo::testing {
namespace {

using S = VpnConnectionState;

// The registry's disposal: the registered services end, the last first.
platform::Task<void> disposeInReverse(std::vector<std::string>* journal, std::vector<std::string> services) {
  // With "First" and "Second" registered the journal reads "dispose Second", then "dispose First".
  for (auto it = services.rbegin(); it != services.rend(); ++it) journal->push_back("dispose " + *it);
  co_return;
}

// Joins the real tray, window and VPN services to fake plugins and a scripted engine. The stores,
// the bus and the journal are declared before the services that use them and so outlive them.
class SystemTrayServiceTest : public ::testing::Test {
 protected:
  SystemTrayServiceTest() {
    // The window service and the tray need each other. Each gets a getter, so this one can be
    // built while the tray pointer is still null; the getter must not be used before the
    // constructor has finished.
    desktop = std::make_unique<DesktopWindowService>(plugins.windowManager, [this] { return service.get(); });
    SystemTrayService::Dependencies deps;
    deps.tray = plugins.systemTray;
    deps.windowManager = plugins.windowManager;
    deps.desktopWindowService = [this] { return desktop.get(); };
    deps.stateStore = &store;
    deps.switchStateStore = &switchStore;
    // The list is read when the exit runs, so a test can fill it after the fixture has been built.
    deps.disposeServices = [this] { return disposeInReverse(&journal, registered); };
    // Records the status instead of ending the process, so the test goes on afterwards. It writes
    // to the same journal as the disposal, which shows that the exit comes last.
    deps.exitProcess = [this](int status) {
      exitStatus = status;
      journal.push_back("exit " + std::to_string(status));
    };
    // Together with the file check below this makes every icon lookup fail, so the tray falls back
    // to the relative path that the start test expects.
    deps.executableDirectory = [] { return std::string("/nonexistent-nelvo"); };
    deps.fileExists = [](const std::string&) { return false; };
    // Takes the application's own dependencies and then replaces the locks, bus, store and engine
    // with those of the fixture, so the tray and the VPN service look at the same state.
    UnifiedVpnService::Dependencies vpnDeps = AppServices::current().unifiedVpnDependencies();
    vpnDeps.locks = &locks;
    vpnDeps.bus = &bus;
    vpnDeps.stateStore = &store;
    vpnDeps.platformVpn = engine;
    vpn = std::make_shared<UnifiedVpnService>(std::move(vpnDeps));
    deps.vpnService = vpn;
    service = std::make_unique<SystemTrayService>(deps);
  }
  // The VPN service starts first because its first pass commits a state to the store, which the
  // tray then reads for its first menu.
  void start() {
    platform::runTask(vpn->initialize());
    platform::runTask(service->initialize());
    settle();
  }
  void settle() { platform::runLoopFor(platform::Millis(0)); }
  FakeSystemTray& tray() { return *plugins.systemTray; }
  // The menu is the show item, a separator and then the status, hence index 2. Without a menu at()
  // throws instead of reading past the end.
  std::string statusLine() { return tray().menuLines().at(2); }

  platform::ScopedVirtualClock clock;
  // A preference file of this test: the VPN service reads and writes its state there.
  test::AppTestEnv env;
  ShellLogCapture logs;
  FakePlugins plugins;
  // The real stores, each of its own.
  VpnConnectionStateStore store;
  AppEventBus bus;
  UnifiedLockService locks;
  // Needs the bus and the locks when it is constructed, so it must stay declared below them.
  ServerSwitchStateStore switchStore{bus, locks};
  // Commits a stage of the given state, as the state controller does.
  void setState(S state) {
    // The new stage is the one whose word equals the state's name; a state without such a stage
    // gets unknown. The stage held so far is passed along as the second argument.
    store.commit(state, store.snapshot().stage, vpnStageFromWord(nameOf(state)).value_or(VpnStage::unknown));
  }
  std::vector<std::string> registered;
  // Disposals and the exit in the order they happened.
  std::vector<std::string> journal;
  // Empty until the exit hook has been called, so "did not exit" differs from status 0.
  std::optional<int> exitStatus;
  // The real VPN service on an engine that records what it is asked.
  std::shared_ptr<test::ScriptedPlatformVpn> engine = std::make_shared<test::ScriptedPlatformVpn>();
  std::shared_ptr<UnifiedVpnService> vpn;
  std::unique_ptr<DesktopWindowService> desktop;
  std::unique_ptr<SystemTrayService> service;
};

TEST_F(SystemTrayServiceTest, StartCreatesTheIconAndTheMenu) {
  start();
  EXPECT_TRUE(tray().created);
  EXPECT_EQ(tray().title, "NelvoVPN");
  EXPECT_EQ(tray().iconPath, "assets/vpn/icons/nelvo_logo.png");
  EXPECT_EQ(tray().toolTip, "");
  EXPECT_EQ(tray().menuLines(), (std::vector<std::string>{"Show NelvoVPN", "---",
                                                          "VPN Status: Disconnected (disabled)", "---", "Exit"}));
  EXPECT_TRUE(logs.has("Initializing system tray"));
  EXPECT_TRUE(service->isInitialized());
  // A second start changes nothing.
  platform::runTask(service->initialize());
  // Counted over both starts: a second icon would show up here as 2.
  EXPECT_EQ(tray().count("initSystemTray"), 1);
}

TEST_F(SystemTrayServiceTest, FailingStartIsLoggedAndPassedOn) {
  tray().failInitWith = "no tray";
  // The failure is logged and also reaches the caller, and the service does not count as
  // initialised afterwards.
  EXPECT_THROW(platform::runTask(service->initialize()), std::exception);
  settle();
  EXPECT_TRUE(logs.has("SystemTrayService initialization failed: no tray")) << logs.all();
  EXPECT_FALSE(service->isInitialized());
}

// One row of the table: a state, whether a server switch is under way, and the word and status
// text that must result.
struct StateCase {
  S state;
  bool switching;
  std::string word;
  std::string status;
};

// Found by GoogleTest through its name and used to describe the row when a case fails.
void PrintTo(const StateCase& c, std::ostream* os) {
  *os << static_cast<int>(c.state) << (c.switching ? " switching" : "") << " -> " << c.word;
}

class TrayStateWordTest : public ::testing::TestWithParam<StateCase> {};

// Both functions are static and depend only on their arguments, so neither a tray nor a store is
// needed.
TEST_P(TrayStateWordTest, StateWordAndStatusText) {
  const auto& c = GetParam();
  EXPECT_EQ(SystemTrayService::stateWordFor(c.state, c.switching), c.word);
  EXPECT_EQ(SystemTrayService::statusTextFor(c.state, c.switching), c.status);
}

// A switch turns disconnecting, disconnected and unknown into "connecting", so the short gap
// between two servers does not read as a loss; connected and error keep their own word. The error
// state has a word of its own but shares the text "Disconnected". Words repeat, so the row's index
// is added to make the test names unique: the first row becomes "connecting0".
INSTANTIATE_TEST_SUITE_P(
    Table, TrayStateWordTest,
    ::testing::Values(StateCase{S::preparing, false, "connecting", "Connecting..."},
                      StateCase{S::waitingConnection, false, "connecting", "Connecting..."},
                      StateCase{S::connecting, false, "connecting", "Connecting..."},
                      StateCase{S::authenticating, false, "connecting", "Connecting..."},
                      StateCase{S::connected, false, "connected", "Connected"},
                      StateCase{S::connected, true, "connected", "Connected"},
                      StateCase{S::disconnecting, false, "disconnecting", "Disconnecting..."},
                      StateCase{S::disconnecting, true, "connecting", "Connecting..."},
                      StateCase{S::error, false, "error", "Disconnected"},
                      StateCase{S::error, true, "error", "Disconnected"},
                      StateCase{S::disconnected, false, "disconnected", "Disconnected"},
                      StateCase{S::disconnected, true, "connecting", "Connecting..."},
                      StateCase{S::paused, false, "disconnected", "Disconnected"},
                      StateCase{S::unknown, true, "connecting", "Connecting..."}),
    [](const auto& caseInfo) { return caseInfo.param.word + std::to_string(caseInfo.index); });

TEST_F(SystemTrayServiceTest, StoreChangesRebuildTheMenuOncePerWord) {
  start();
  // Later counts are compared with this number, so the test does not depend on how many menus the
  // start built.
  int sets = tray().menuSets;
  setState(S::connecting);
  settle();
  EXPECT_EQ(statusLine(), "VPN Status: Connecting... (disabled)");
  setState(S::authenticating);  // same word: nothing happens
  settle();
  EXPECT_EQ(tray().menuSets, sets + 1);
  // Connecting and authenticating share one word, so both changes together give one rebuild and
  // one log line.
  EXPECT_EQ(logs.count("System tray updated to connecting"), 1);
  setState(S::connected);
  settle();
  EXPECT_EQ(statusLine(), "VPN Status: Connected (disabled)");
  EXPECT_EQ(tray().toolTip, "");
}

// The menu reads in the user's language: set before the start, changed
// while it runs, and it keeps the language through a state change.
TEST_F(SystemTrayServiceTest, TheMenuFollowsTheUsersLanguage) {
  // Called before there is a menu: the language has to be remembered for the one built at the
  // start.
  service->setLanguage("de");
  start();
  EXPECT_EQ(tray().menuLines(), (std::vector<std::string>{"NelvoVPN anzeigen", "---",
                                                          "VPN-Status: Getrennt (disabled)", "---", "Beenden"}));
  setState(S::connected);
  settle();
  EXPECT_EQ(statusLine(), "VPN-Status: Verbunden (disabled)");
  const int sets = tray().menuSets;
  // Changes only the language. It must cause exactly one rebuild by itself, and the new menu still
  // has to show the connected state.
  service->setLanguage("ar");
  settle();
  EXPECT_EQ(tray().menuSets, sets + 1);
  EXPECT_EQ(tray().menuLines(), (std::vector<std::string>{"\u0625\u0638\u0647\u0627\u0631 NelvoVPN", "---",
                                                          "\u062d\u0627\u0644\u0629 VPN: \u0645\u062a\u0635\u0644 (disabled)",
                                                          "---", "\u062e\u0631\u0648\u062c"}));
  // The same language again rebuilds nothing.
  service->setLanguage("ar");
  settle();
  EXPECT_EQ(tray().menuSets, sets + 1);
}

TEST_F(SystemTrayServiceTest, ASwitchInProgressShowsConnectingWhileTheTunnelDrops) {
  start();
  setState(S::connected);
  settle();
  // Published before the tunnel drops, because the switch must already be known when the state
  // turns to disconnecting. Otherwise the menu would read "Disconnecting...".
  bus.publish(VpnServerSwitchStartedEvent("a", "b", "B"));
  setState(S::disconnecting);
  settle();
  EXPECT_EQ(statusLine(), "VPN Status: Connecting... (disabled)");
  setState(S::disconnected);
  settle();
  EXPECT_EQ(statusLine(), "VPN Status: Connecting... (disabled)");
}

TEST_F(SystemTrayServiceTest, AlreadyConnectedAtStartShowsConnected) {
  // The VPN service's first pass commits what it holds; the store says
  // "connected" after it, before the tray starts.
  platform::runTask(vpn->initialize());
  // start() initialises the VPN service a second time below; the test relies on that call leaving
  // this state in place.
  setState(S::connected);
  start();
  EXPECT_EQ(statusLine(), "VPN Status: Connected (disabled)");
}

TEST_F(SystemTrayServiceTest, UpdatesBeforeStartAreDropped) {
  // Without a running tray the update is dropped, not saved up: the state word stays
  // "disconnected" and the tray is not called.
  platform::runTask(service->updateVpnState(SystemTrayService::statusFor(S::connected, false)));
  EXPECT_EQ(service->currentState(), "disconnected");
  EXPECT_TRUE(tray().calls.empty());
}

TEST_F(SystemTrayServiceTest, ClickTogglesTheWindow) {
  start();
  auto& wm = *plugins.windowManager;
  wm.visible = true;
  // The window is visible, so the first click hides it and takes it off the taskbar.
  tray().click();
  settle();
  EXPECT_FALSE(wm.visible);
  EXPECT_TRUE(wm.skipTaskbar);
  EXPECT_TRUE(logs.has("Tray notification: NelvoVPN - Application minimized to system tray. Click the tray icon to "
                       "restore."));
  // Now hidden, the window is shown by the same click and focused once. The single setSize call
  // shows that the way back also goes through the fixed-window rules.
  tray().click();
  settle();
  EXPECT_TRUE(wm.visible);
  EXPECT_FALSE(wm.skipTaskbar);
  EXPECT_EQ(wm.count("focus"), 1);
  EXPECT_EQ(wm.count("setSize 420x842"), 1);
  // A right click opens the menu and is kept apart from the toggle.
  tray().rightClick();
  settle();
  EXPECT_EQ(tray().count("popUpContextMenu"), 1);
}

TEST_F(SystemTrayServiceTest, ShowItemBringsTheWindowBack) {
  start();
  auto& wm = *plugins.windowManager;
  wm.visible = false;
  // The entry is found by its label; its action runs in the loop, hence the settle before the
  // check.
  ASSERT_TRUE(tray().activate("Show NelvoVPN"));
  settle();
  EXPECT_TRUE(wm.visible);
  EXPECT_FALSE(tray().activate("VPN Status: Disconnected"));  // an information line only
}

TEST_F(SystemTrayServiceTest, ExitWhileConnectedDisconnectsBeforeDisposingThenEnds) {
  registered = {"First", "Second"};
  start();
  // A fixed answer of the scripted engine: stopping does not clear it, which is why a second stop
  // is expected below.
  engine->connected = true;
  // Removes what the start asked of the engine, so that only the calls of the exit are compared.
  engine->journal.clear();
  ASSERT_TRUE(tray().activate("Exit"));
  settle();
  // The tunnel is stopped before the services go (and stopped again, as
  // the engine still says connected after the forced stop).
  EXPECT_EQ(engine->journal, (std::vector<std::string>{"stopVpn", "stopVpn"}));
  // The origin is kept with the VPN state and marks this disconnect as one that came from the
  // tray's exit item.
  EXPECT_EQ(vpn->runtimeState().lastDisconnectOrigin, "system_tray_exit");
  EXPECT_EQ(journal, (std::vector<std::string>{"dispose Second", "dispose First", "exit 0"}));
  EXPECT_TRUE(plugins.windowManager->destroyed);
  EXPECT_EQ(exitStatus, 0);
}

// What the engine says about the tunnel, what it reported earlier, and whether the exit must stop
// it.
struct ExitCase {
  bool actuallyConnected;
  // A stage the engine reports before the exit (none: nothing).
  std::optional<std::string> stage;
  bool disconnects;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << (c.disconnects ? "disconnects" : "stays"); }

// Reuses the whole tray fixture and adds the parameter, so each row starts with fresh services.
class TrayExitTest : public SystemTrayServiceTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TrayExitTest, DisconnectsOnlyAnActiveTunnel) {
  start();
  if (GetParam().stage) {
    // The stage has to reach the VPN service before the exit, so the loop is run first. The
    // engine's own answer is set only afterwards and may contradict it.
    engine->stages.add(*GetParam().stage);
    settle();
  }
  engine->connected = GetParam().actuallyConnected;
  engine->journal.clear();
  platform::runTask(service->exitApplication());
  // Only the first call matters, as the number of stops depends on what the engine keeps
  // answering.
  bool disconnected = !engine->journal.empty() && engine->journal.front() == "stopVpn";
  EXPECT_EQ(disconnected, GetParam().disconnects);
  EXPECT_EQ(exitStatus, 0);
}

// Either sign is enough to stop the tunnel: the engine's own answer or the last stage it reported.
// In the third row the engine denies a connection, yet the reported "connected" still leads to a
// stop. Only the row with neither leaves the engine alone.
INSTANTIATE_TEST_SUITE_P(Cases, TrayExitTest,
                         ::testing::Values(ExitCase{false, std::nullopt, false},
                                           ExitCase{true, std::nullopt, true},
                                           ExitCase{false, "connected", true},
                                           // The connecting phase marks an attempt under way.
                                           ExitCase{false, "connecting", true}),
                         [](const auto& caseInfo) {
                           // The index keeps the three "Disconnects" rows apart, giving
                           // Disconnects1 to Disconnects3 beside Stays0.
                           return std::string(caseInfo.param.disconnects ? "Disconnects" : "Stays") +
                                  std::to_string(caseInfo.index);
                         });

TEST_F(SystemTrayServiceTest, ExitCompletesWhenEverythingFails) {
  // Takes the VPN service away from the tray only; the fixture still holds it, so start() can
  // initialise it.
  service->setUnifiedVpnService(nullptr);
  start();
  // Set after the start, so only the window calls made during the exit fail. Neither this nor the
  // absent VPN service may keep the exit hook from being reached with status 0.
  plugins.windowManager->failWith = "window gone";
  platform::runTask(service->exitApplication());
  EXPECT_EQ(exitStatus, 0);
}

TEST_F(SystemTrayServiceTest, DisposalDestroysTheIcon) {
  start();
  platform::runTask(service->dispose());
  EXPECT_FALSE(tray().created);
  EXPECT_FALSE(service->isInitialized());
  // No more listening to the store.
  int sets = tray().menuSets;
  // Before the disposal this change would have rebuilt the menu, so an unchanged count shows that
  // the listener is gone.
  setState(S::connected);
  settle();
  EXPECT_EQ(tray().menuSets, sets);
}

TEST(TrayIconLookupTest, BundledIconThenSystemPathsThenRelative) {
  VpnConnectionStateStore store;
  // Asks for the icon path as if exactly the given files existed. The list is captured by value,
  // so the callback does not depend on the parameter's lifetime.
  auto lookup = [&store](std::vector<std::string> present) {
    SystemTrayService::Dependencies deps;
    deps.stateStore = &store;
    deps.executableDirectory = [] { return std::string("/opt/nelvo/bin"); };
    deps.fileExists = [present](const std::string& p) {
      return std::find(present.begin(), present.end(), p) != present.end();
    };
    return SystemTrayService(deps).resolveIconPath();
  };
  const std::string bundled = "/opt/nelvo/bin/data/vantor_assets/assets/vpn/icons/nelvo_logo.png";
  // The icon shipped beside the program wins over an installed one.
  EXPECT_EQ(lookup({bundled, "/usr/share/pixmaps/nelvovpn.png"}), bundled);
  // The file name ranks above the directory: the pixmaps file under the other name loses to the
  // icon-theme file under the first name.
  EXPECT_EQ(lookup({"/usr/share/pixmaps/dromaskvpn.png", "/usr/share/icons/hicolor/256x256/apps/nelvovpn.png"}),
            "/usr/share/icons/hicolor/256x256/apps/nelvovpn.png");
  // The other name is still used when nothing under the first name exists.
  EXPECT_EQ(lookup({"/usr/share/icons/hicolor/256x256/apps/dromaskvpn.png"}),
            "/usr/share/icons/hicolor/256x256/apps/dromaskvpn.png");
  // The last resort is returned without having been found, so callers get a path and not an empty
  // string.
  EXPECT_EQ(lookup({}), "assets/vpn/icons/nelvo_logo.png");
}

TEST(TrayIconLookupTest, BuildTreeShipsTheIconWhereTheTrayLooks) {
  // The test binary sits in <build>/tests; the program in <build>/bin.
  VpnConnectionStateStore store;
  SystemTrayService::Dependencies deps;
  deps.stateStore = &store;
  deps.executableDirectory = [] {
    // Resolves the running binary and goes up twice, from <build>/tests/<binary> to <build>, then
    // down to bin. This depends on the test binary sitting directly in the tests directory.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/bin";
  };
  // The file check is not replaced here, so the lookup uses its default one.
  std::string path = SystemTrayService(deps).resolveIconPath();
  // The relative fallback lacks the "/bin/data" part, so this ending can only come from the
  // bundled location.
  EXPECT_TRUE(path.ends_with("/bin/data/vantor_assets/assets/vpn/icons/nelvo_logo.png")) << path;
}

}  // namespace
}  // namespace nelvo::testing
