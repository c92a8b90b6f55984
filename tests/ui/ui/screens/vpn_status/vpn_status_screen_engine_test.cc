// The VPN status page over the real VPN service, the real Linux platform
// service and its engine, which starts the project's scriptable stand-in
// for openvpn and talks to it over the management socket: the stages, the
// counters, the last error and the force disconnect come the whole way up
// from a child process. System commands (`ip`) are recorded, never run, so
// nothing here touches the machine's network. Real time throughout; every
// wait is for a state, bounded only to end a hung test.
#include <signal.h>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/models/vpn_config.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/environment.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/vpn_status/vpn_status_connection_section.h"
#include "ui/screens/vpn_status/vpn_status_display_utils.h"
#include "ui/screens/vpn_status/vpn_status_troubleshooting_section.h"
#include "ui/screens/vpn_status_screen.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;
using EngineSection = VpnStatusConnectionSection;
using EngineTokens = PremiumUiTokens;

constexpr const char* kEnginePagePassword = "p\"a ss\\w0rd";

// The stand-in connects: hold, credentials, CONNECTED, then the counters.
std::string engineConnectsWith(const std::string& in, const std::string& out) {
  return "hold\nauth\nstate CONNECTED SUCCESS,10.251.0.2,10.250.0.1,1194,,\nbytecount " + in + " " + out +
         "\nwait-signal\n";
}

class VpnStatusScreenEngineTest : public uitest::WindowFixture {
 protected:
  static std::string program() { return (fs::path(platform::executableDir()) / "fake_openvpn").string(); }
  static test::AppTestEnv::Options envOptions() {
    test::AppTestEnv::Options o;
    o.userDirs = false;  // the engine's own private folders (EngineEnv)
    return o;
  }
  VpnStatusScreenEngineTest() : env(envOptions()) {}

  void SetUp() override {
    WindowFixture::SetUp();
    if (!fs::exists(program())) GTEST_SKIP() << "fake_openvpn not built beside the tests";
    engineEnv = std::make_unique<testbed::EngineEnv>(program());
    script = engineEnv->root() + "/script.txt";
    record = engineEnv->root() + "/record.txt";
    scriptEnv = std::make_unique<testbed::ScopedEnv>("FAKE_OPENVPN_SCRIPT", script);
    recordEnv = std::make_unique<testbed::ScopedEnv>("FAKE_OPENVPN_RECORD", record);
    AppServices::current().engine.systemCommandRunner = [](std::vector<std::string>) {
      // "ip link show" finds no device; nothing else is run either.
      return platform::ready(platform::ProcessResult{1, "", ""});
    };
    L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
    platformVpn = LinuxVpnService::create();
    UnifiedVpnService::Dependencies deps = AppServices::current().unifiedVpnDependencies();
    deps.locks = &env.services().locks();
    deps.bus = &bus();
    deps.stateStore = &store;
    deps.platformVpn = platformVpn;
    vpn = std::make_shared<UnifiedVpnService>(std::move(deps));
    platform::runTask(vpn->initialize(), platform::Millis(30000));
  }

  void TearDown() override {
    if (overlay) overlay->closeAllModals();
    uitest::settle();
    WindowFixture::TearDown();
    if (vpn) platform::runTask(vpn->dispose(), platform::Millis(30000));
    if (platformVpn) testbed::disposeEngineAndWait(platformVpn);
    leak.reset();
    vpn.reset();
    platformVpn.reset();
    AppServices::current().engine.systemCommandRunner = nullptr;
    recordEnv.reset();
    scriptEnv.reset();
    engineEnv.reset();
  }

  AppEventBus& bus() { return env.services().eventBus(); }

  VpnStatusScreenServices services() {
    VpnStatusScreenServices s;
    s.vpn = vpn;
    s.locks = &env.services().locks();
    s.bus = &bus();
    if (!leak) {
      LeakDetectionService::Dependencies d;
      d.store = &store;
      d.bus = &bus();
      leak = std::make_unique<LeakDetectionService>(std::move(d));
    }
    s.leak = leak.get();
    s.connection = &store;
    return s;
  }

  // Starts the stand-in with `text` as its script, through the platform
  // service as a tunnel started past the page; waits for the start call.
  void startEngine(const std::string& text, const std::string& password = kEnginePagePassword) {
    std::ofstream(script, std::ios::trunc) << text;
    VpnConfig c;
    c.config = "client\nremote 10.250.0.1 1194\nauth-user-pass\n";
    c.username = "alice";
    c.password = password;
    c.serverId = "srv-de-1";
    c.serverAlias = "de-fra-01";
    auto done = std::make_shared<std::optional<std::string>>();
    platform::spawn([](std::shared_ptr<LinuxVpnService> s, VpnConfig cfg,
                       std::shared_ptr<std::optional<std::string>> d) -> platform::Task<void> {
      try {
        co_await s->startVpn(cfg);
        *d = "";
      } catch (const std::exception& e) {
        *d = e.what();
      }
    }(platformVpn, c, done));
    ASSERT_TRUE(uitest::pumpUntil([&] { return done->has_value(); })) << "the start call never ended";
    ASSERT_EQ(**done, "");
  }
  void stopEngine() {
    auto done = std::make_shared<bool>(false);
    platform::spawn([](std::shared_ptr<LinuxVpnService> s, std::shared_ptr<bool> d) -> platform::Task<void> {
      co_await s->stopVpn();
      *d = true;
    }(platformVpn, done));
    ASSERT_TRUE(uitest::pumpUntil([&] { return *done; })) << "the stop never ended";
  }
  // Waits that follow a real child process through its management socket
  // get a minute: a busy two-core machine can take long to start it.
  static constexpr int kEngineWaitMs = 60000;
  bool serviceIs(VpnConnectionState state) {
    return uitest::pumpUntil([&] { return vpn->currentState().state == state; }, kEngineWaitMs);
  }
  // What a failed wait shows: the page's word, the engine's and the
  // service's states, what the stand-in was told and its log.
  std::string whatHappened() {
    auto engine = platformVpn ? platformVpn->engine() : nullptr;
    std::string out = "page: " + textOf(EngineSection::kStateTextName) +
                      "\nengine: " + (engine ? engine->connectionState() : std::string("none")) +
                      "\nservice: " + toString(vpn->currentState().state) + "\nstand-in record:\n" +
                      testbed::readAll(record);
    if (engine) out += "\nopenvpn log:\n" + testbed::readAll(engine->profileDir() + "/openvpn.log");
    return out;
  }
  std::optional<int> engineProcess() {
    auto engine = platformVpn->engine();
    return engine ? engine->processId() : std::nullopt;
  }

  void open(std::optional<VpnStatusScreenServices> with = std::nullopt) {
    VpnStatusScreenServices s = with ? *with : services();
    nav = Gtk::manage(new platform::Navigator());
    nav->addRoute("home", [](const platform::RouteSettings&) -> Gtk::Widget* {
      return Gtk::manage(new Gtk::Label("home"));
    });
    overlay = Gtk::manage(new platform::Overlay(nav));
    overlay->setTransitionDuration(0);
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
    auto builder = [this, s]() -> Gtk::Widget* {
      screen = Gtk::manage(new VpnStatusScreen(*nav, s));
      return screen;
    };
    (void)nav->push(platform::namedPageRoute(builder, VpnStatusScreen::kRouteName));
    ASSERT_TRUE(uitest::pumpUntil([this] { return screen && screen->started() && !screen->syncRunning(); }));
    uitest::settle();
  }

  Gtk::Widget* named(const std::string& name) { return uitest::findNamed(screen, name); }
  std::string textOf(const std::string& name) {
    auto* label = uitest::findNamed<Gtk::Label>(screen, name);
    return label ? std::string(label->get_text()) : std::string("<none>");
  }
  bool pageSays(const std::string& name, const std::string& text) {
    return uitest::pumpUntil([&] { return textOf(name) == text; }, kEngineWaitMs);
  }
  KitIcon* badgeIcon() {
    auto* badge = uitest::findNamed<SettingsIconBadge>(screen, EngineSection::kBadgeName);
    return badge ? badge->icon() : nullptr;
  }
  KitIcon* icon(const std::string& name) { return uitest::findNamed<KitIcon>(screen, name); }
  void click(Gtk::Widget& widget) { uitest::clickThroughServer(widget, *window); }
  Gtk::Widget* dialog() { return uitest::openModalContent(overlay, VpnForceDisconnectDialog::kName); }
  std::string snackText() { return uitest::snackBarText(overlay); }

  const AppLocalizations& en = AppLocalizations::forLocale("en");
  test::AppTestEnv env;
  std::unique_ptr<testbed::EngineEnv> engineEnv;
  std::unique_ptr<testbed::ScopedEnv> scriptEnv, recordEnv;
  std::string script, record;
  VpnConnectionStateStore store;
  std::shared_ptr<LinuxVpnService> platformVpn;
  std::shared_ptr<UnifiedVpnService> vpn;
  std::unique_ptr<LeakDetectionService> leak;
  platform::Navigator* nav = nullptr;
  platform::Overlay* overlay = nullptr;
  VpnStatusScreen* screen = nullptr;
};

TEST_F(VpnStatusScreenEngineTest, TheCardFollowsTheEnginesStagesAndCounters) {
  open();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(textOf(EngineSection::kStateTextName), "Disconnected");
  EXPECT_EQ(named(EngineSection::kTransferName), nullptr);

  // Held before its credentials: the engine says connecting.
  startEngine("hold\nwait-signal\n");
  ASSERT_TRUE(pageSays(EngineSection::kStateTextName, "Connecting...")) << whatHappened();
  EXPECT_EQ(badgeIcon()->iconName(), "shield");
  EXPECT_EQ(badgeIcon()->color().argb, 0xFFE19213u);
  EXPECT_EQ(textOf(EngineSection::kHintName), en.establishingConnection());
  EXPECT_EQ(named(EngineSection::kTransferName), nullptr);
  EXPECT_EQ(named(EngineSection::kDisconnectName), nullptr);

  // Connected with counters from the management socket.
  startEngine(engineConnectsWith("5000", "1073741824"));
  ASSERT_TRUE(pageSays(EngineSection::kStateTextName, "Connected")) << whatHappened();
  ASSERT_TRUE(pageSays(EngineSection::kDownloadValueName, "4.9 KB")) << textOf(EngineSection::kDownloadValueName);
  EXPECT_EQ(textOf(EngineSection::kUploadValueName), "1.0 GB");
  EXPECT_EQ(badgeIcon()->iconName(), "shield_filled");
  EXPECT_EQ(badgeIcon()->color().argb, 0xFF22C55Eu);
  EXPECT_EQ(textOf(EngineSection::kHintName), en.secureTunnelActive());
  EXPECT_NE(named(EngineSection::kDisconnectName), nullptr);
  EXPECT_EQ(icon(EngineSection::kDownloadIconName)->color().argb, EngineTokens::kBrandYellow.argb);
  EXPECT_EQ(icon(EngineSection::kUploadIconName)->color().argb, EngineTokens::kAttentionAmber.argb);

  // Stopped: the service clears the session's counters; the usage hint
  // comes back and there is nothing to disconnect.
  stopEngine();
  ASSERT_TRUE(pageSays(EngineSection::kStateTextName, "Disconnected")) << whatHappened();
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(EngineSection::kUsageHintName) != nullptr; }));
  EXPECT_EQ(named(EngineSection::kTransferName), nullptr);
  EXPECT_EQ(named(EngineSection::kDisconnectName), nullptr);
  EXPECT_EQ(badgeIcon()->color().argb, 0xFF64748Bu);
  EXPECT_EQ(textOf(EngineSection::kHintName), en.connectFromHomeScreen());
}

TEST_F(VpnStatusScreenEngineTest, AConnectedSessionShowsItsCountryAndRunningTime) {
  bus().publish(ServerSelectionEvent(std::nullopt, "srv-de-1", "Frankfurt 1", std::string("DE")));
  startEngine(engineConnectsWith("1200", "3400"));
  ASSERT_TRUE(serviceIs(VpnConnectionState::connected)) << whatHappened();
  open();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(uitest::pumpUntil([this] { return named(EngineSection::kCountryName) != nullptr; }));
  EXPECT_EQ(textOf(EngineSection::kCountryName), "Germany");
  ASSERT_NE(uitest::findNamed<Gtk::Container>(screen, EngineSection::kDurationName), nullptr);
  // The card is rebuilt as the service changes: the clock is looked up anew each time.
  auto readClock = [&] {
    auto* duration = uitest::findNamed<Gtk::Container>(screen, EngineSection::kDurationName);
    auto children = duration ? duration->get_children() : std::vector<Gtk::Widget*>();
    auto* text = children.empty() ? nullptr : dynamic_cast<Gtk::Label*>(children.front());
    return text ? std::string(text->get_text()) : std::string();
  };
  auto seconds = [](const std::string& shown) {
    int h = 0, m = 0, sec = 0;
    return std::sscanf(shown.c_str(), "%d:%d:%d", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
  };
  const int first = seconds(readClock());
  EXPECT_GE(first, 0) << readClock();
  // The clock runs on: two more seconds show.
  EXPECT_TRUE(uitest::pumpUntil([&] { return seconds(readClock()) >= first + 2; })) << readClock();
}

TEST_F(VpnStatusScreenEngineTest, AnErrorFromTheEngineShowsTheRedBannerAndEngagesTroubleshootingOnce) {
  // The stand-in refuses the password, as openvpn does.
  startEngine("hold\nauth alice right\nwait-signal\n", "wrong");
  ASSERT_TRUE(uitest::pumpUntil([&] { return vpn->currentState().lastError.has_value(); }));
  open();
  ASSERT_FALSE(HasFatalFailure());
  auto* banner = named(EngineSection::kErrorBannerName);
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(textOf(SettingsInfoBanner::kMessageName), UserFacingErrors::vpn(en, nullptr, vpn->currentState().lastError));
  // The badge is in the colour of the state the service is in now (the
  // engine goes on from the refusal to disconnected).
  EXPECT_EQ(badgeIcon()->color().argb, VpnStatusDisplayUtils::statusColorForState(vpn->currentState().state).argb);
  EXPECT_TRUE(screen->troubleshootingEngaged());
  EXPECT_TRUE(screen->troubleshootingExpanded());
  EXPECT_EQ(screen->troubleshootingEngagements(), 1);

  // A session that comes up next asks for its tunnel details once (this
  // platform has none); more changes engage nothing again; a session that
  // ends drops the answer.
  startEngine(engineConnectsWith("10", "20"));
  ASSERT_TRUE(pageSays(EngineSection::kStateTextName, "Connected")) << whatHappened();
  ASSERT_TRUE(uitest::pumpUntil([&] {
    return screen->tunnelDetailRequests() == 1 && !screen->troubleshootingSection().fields().loading;
  }));
  EXPECT_TRUE(screen->troubleshootingSection().fields().sessionActive);
  EXPECT_FALSE(screen->troubleshootingSection().fields().tunnelDetails.has_value());
  stopEngine();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->troubleshootingSection().fields().sessionActive; }));
  EXPECT_EQ(screen->tunnelDetailRequests(), 1);
  EXPECT_EQ(screen->troubleshootingEngagements(), 1);
  EXPECT_TRUE(screen->troubleshootingSection().get_children().empty());
}

TEST_F(VpnStatusScreenEngineTest, TheForceDisconnectDialogCancelsOrKillsTheEngine) {
  startEngine(engineConnectsWith("1200", "3400"));
  ASSERT_TRUE(serviceIs(VpnConnectionState::connected)) << whatHappened();
  const auto pid = engineProcess();
  ASSERT_TRUE(pid.has_value());
  open();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(EngineSection::kDisconnectName) != nullptr; }));
  click(*named(EngineSection::kDisconnectName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialog() != nullptr && dialog()->get_mapped(); }));
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(dialog(), VpnForceDisconnectDialog::kMessageName)->get_text(),
            en.forceDisconnectConfirm());
  click(*uitest::findNamed(dialog(), VpnForceDisconnectDialog::kCancelName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialog() == nullptr; }));
  uitest::settle();
  // Cancel leaves the tunnel up: the same openvpn runs on.
  EXPECT_EQ(::kill(*pid, 0), 0);
  EXPECT_EQ(engineProcess(), pid);
  EXPECT_EQ(vpn->currentState().state, VpnConnectionState::connected);
  EXPECT_EQ(snackText(), "");

  click(*named(EngineSection::kDisconnectName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialog() != nullptr && dialog()->get_mapped(); }));
  click(*uitest::findNamed(dialog(), VpnForceDisconnectDialog::kConfirmName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return snackText() == "VPN force disconnected"; })) << snackText();
  EXPECT_EQ(dialog(), nullptr);
  // The openvpn child is gone and the page says so.
  EXPECT_TRUE(uitest::pumpUntil([&] { return ::kill(*pid, 0) != 0; }))
      << testbed::readAll("/proc/" + std::to_string(*pid) + "/status").substr(0, 200) << "\n"
      << testbed::readAll(record);
  EXPECT_FALSE(engineProcess().has_value());
  EXPECT_EQ(vpn->currentState().state, VpnConnectionState::disconnected);
  ASSERT_TRUE(pageSays(EngineSection::kStateTextName, "Disconnected")) << whatHappened();
  EXPECT_EQ(named(EngineSection::kDisconnectName), nullptr);
}

}  // namespace
}  // namespace nelvo
