// The main screen end to end: the real root view under a display of this
// test's own, signed in against FakeNelvoService (catalogue, configurations,
// session leases), connecting through the real unified VPN service and
// openvpn to the certificate server of the engine test bed (network
// namespaces this test makes). The eye opens the sheet, a server row
// connects, the eye disconnects and connects again, and the cancel pill ends
// a connect with nothing of the tunnel left; every phase is photographed in
// the language of its cycle. A pick in the sheet while connected moves the
// tunnel to a second openvpn server.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "app_services.h"
#include <gtkmm.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/managers/server_manager.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/models/vpn_server.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/providers/locale_provider.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/ui/screen.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/components/premium_layout.h"
#include "ui/screens/main_screen/home_bottom_server_panel.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/main_screen/main_screen_bootstrap.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"
#include "ui/widgets/vpn_status_overlay.h"

namespace nelvo {
namespace {

using platform::Millis;
using platform::Screen;
using startuptest::pumpRealUntil;
using testbed::OpenVpnTestBed;
using S = VpnConnectionState;

// An X server of this test's own unless one is given. The connection to it
// is opened before the test enters the client namespace, where the
// server's abstract socket cannot be seen, and stays usable inside.
class OwnDisplay {
 public:
  OwnDisplay() {
    setenv("NO_AT_BRIDGE", "1", 1);
    const char* given = std::getenv("DISPLAY");
    if (given && *given) return;
    // No session bus is started for a display of our own (one autolaunched
    // on it would end with it and take this process along), and settings
    // stay in memory.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               "-extension", "GLX", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~OwnDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

 private:
  pid_t pid_ = -1;
};

// Drops what the client sends to the certificate server, so openvpn keeps
// waiting for its handshake (it sends again once the rule is gone).
const std::string kHoldAnswers = "OUTPUT -d 10.250.0.1 -p udp --dport 1195 -j DROP";

// "1.5 KB" as bytes (roughly: the tiles round).
double tileBytes(const std::string& text) {
  double value = std::atof(text.c_str());
  if (text.find("GB") != std::string::npos) return value * 1024 * 1024 * 1024;
  if (text.find("MB") != std::string::npos) return value * 1024 * 1024;
  if (text.find("KB") != std::string::npos) return value * 1024;
  return value;
}

void walk(Gtk::Widget& w, const std::function<void(Gtk::Widget&)>& visit) {
  if (!w.get_visible()) return;
  visit(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) walk(*child, visit);
}

class MainScreenConnectEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    display_ = std::make_unique<OwnDisplay>();
    if (!display_->ready()) GTEST_SKIP() << "no X server";
    uitest::ensureGtk();
    tb_ = std::make_unique<OpenVpnTestBed>();
    ASSERT_EQ(tb_->setUp(), "");
    ASSERT_EQ(tb_->startCertificateServer(), "");
    ASSERT_TRUE(tb_->enterClientNamespace());
    // Everything below lives in the client namespace, the fake service's
    // loopback socket included.
    engine_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn");
    test::AppTestEnv::Options options;
    options.userDirs = false;
    env_ = std::make_unique<test::AppTestEnv>(std::move(options));
    service_ = std::make_unique<test::FakeNelvoService>();
    bed_ = std::make_unique<startuptest::RootViewBed>(*env_, *service_);
    bed_->serveAccount(user_, vpn_);
    // Catalogue rows only: each connects to the certificate server.
    catalogue_.catalogueCount = 3;
    catalogue_.catalogueOvpn = tb_->certificateProfile();
    // Slow enough to see and cancel the connecting presentation.
    catalogue_.configDelayMs = 1500;
    catalogue_.install(*service_);
    leases_->accountToken = user_->token;
    test::SessionLeaseApiFixtures::install(*service_, leases_);
    platform::Preferences::instance().setBool(NelvoOnboardingStore::kCompletedKey, true);
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, true);
    // No configurations fetched ahead: each connect waits for the service.
    platform::Preferences::instance().setBool(MainScreenInitializer::kBackgroundOptimizationKey, false);
    ASSERT_TRUE(platform::runTask(AppServices::current().authService().authenticate(vpn_->username, vpn_->password)).success);
    ASSERT_TRUE(platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user_->email, user_->password)).success);
    vpnService_ = bed_->connectStartupServices();
  }

  void TearDown() override {
    AppConstants::setGeolocationServicesForTesting(std::nullopt);
    bed_.reset();
    if (vpnService_) {
      platform::runTask(vpnService_->dispose(), Millis(30000));
      if (auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(env_->services().platformVpnService()))
        testbed::disposeEngineAndWait(linuxService);
    }
    vpnService_.reset();
    env_.reset();
    service_.reset();
    engine_.reset();
    tb_.reset();
    display_.reset();
  }

  void start() {
    ASSERT_TRUE(bed_->start());
    ASSERT_TRUE(pumpRealUntil([&] { return screen() && screen()->wired(); }, 30000)) << log_.all();
    ASSERT_TRUE(pumpRealUntil(
        [&] {
          return AppServices::current().serverList().servers().size() == catalogue_.size() &&
                 !AppServices::current().loadingStates().isLoadingServers();
        },
        30000))
        << log_.all();
    settle(300);
  }
  MainScreen* screen() { return bed_->mainScreen(); }
  MainScreenHomeView& home() { return *screen()->homeView(); }
  Gtk::Widget* named(const std::string& name) { return Screen::findNamed(*bed_->window, name); }
  void settle(int ms = 100) { pumpRealUntil([] { return false; }, ms); }
  const AppLocalizations& l() { return L10nX::l10n(*screen()); }
  S runtime() { return vpnService_->runtimeState().connectionState; }

  std::string labelText(const char* name) {
    auto* label = dynamic_cast<Gtk::Label*>(named(name));
    return label && label->is_visible() ? std::string(label->get_text()) : "";
  }
  std::vector<std::string> visibleTexts() {
    std::vector<std::string> out;
    walk(*bed_->window, [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&w)) out.push_back(label->get_text());
    });
    return out;
  }
  bool shows(const std::string& text) {
    for (const auto& t : visibleTexts())
      if (t == text) return true;
    return false;
  }
  std::vector<double> tiles() {
    std::vector<double> out;
    walk(home().bottomPanel().trafficSlot(), [&](Gtk::Widget& w) {
      if (w.get_name() == PremiumCards::kNumberName)
        if (auto* figure = dynamic_cast<SpeedFigure*>(&w)) out.push_back(tileBytes(figure->text()));
    });
    return out;
  }
  // The first row of the open sheet that can be clicked.
  Gtk::Widget* firstRow() {
    Gtk::Widget* found = nullptr;
    walk(*bed_->window, [&](Gtk::Widget& w) {
      if (!found && w.get_name() == ServerPickerListRow::kName && w.get_mapped()) found = &w;
    });
    return found;
  }
  Gtk::Widget* firstGroupHeader() {
    Gtk::Widget* found = nullptr;
    walk(*bed_->window, [&](Gtk::Widget& w) {
      if (!found && w.get_name() == "picker_group_header" && w.get_mapped()) found = &w;
    });
    return found;
  }
  void clickEye() { uitest::clickThroughServer(home().connectControl(), *bed_->window); }
  // In the open sheet, searches for the country of catalogue row `n` and
  // clicks what the search shows: its header (a country of one server
  // connects from there), its row, or the recommended card when it is the
  // selected server.
  void pickCatalogueRow(std::size_t n) {
    const std::string country = VpnServer::fromJson(test::ServerCatalogue::catalogueServerJson(n)).country;
    ServerSelectionBottomSheet* sheet = screen()->presenter()->sheet();
    ASSERT_NE(sheet, nullptr);
    // The search box comes a few frames into the sheet's opening.
    ASSERT_TRUE(pumpRealUntil([&] { return sheet->searchField() && sheet->searchField()->get_mapped(); }, 30000));
    sheet->searchField()->entry().set_text(country);
    settle(800);  // past the search's debounce
    Gtk::Widget* target = firstGroupHeader();
    if (!target) target = firstRow();
    if (!target) {
      // The selected server is the recommended card above the list.
      walk(*bed_->window, [&](Gtk::Widget& w) {
        if (!target && w.get_name() == "picker_recommended_card" && w.get_mapped()) target = &w;
      });
    }
    ASSERT_NE(target, nullptr) << country;
    uitest::clickThroughServer(*target, *bed_->window);
  }
  std::string connectedId() {
    const auto& server = vpnService_->runtimeState().connectedServer;
    return server ? server->id : std::string();
  }

  void shoot(const std::string& state, const std::string& language) {
    settle(300);
    testing::ScreenshotChecks checks;
    for (const auto& s : AppServices::current().serverList().servers()) {
      checks.untranslated.push_back(s->name);
      checks.untranslated.push_back(s->country);
    }
    checks.untranslated.push_back("NelvoVPN");
    // The joke chip's word is still the same in every language.
    checks.untranslated.push_back("Joke");
    auto shot = testing::captureWindow(*bed_->window, "main_screen_connect", state, language, checks);
    EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }

  std::unique_ptr<OwnDisplay> display_;
  std::unique_ptr<OpenVpnTestBed> tb_;
  std::unique_ptr<testbed::EngineEnv> engine_;
  std::unique_ptr<test::AppTestEnv> env_;
  std::unique_ptr<test::FakeNelvoService> service_;
  std::unique_ptr<startuptest::RootViewBed> bed_;
  std::shared_ptr<UnifiedVpnService> vpnService_;
  startuptest::LiveLog log_;
  test::ServerCatalogue catalogue_{0};
  std::shared_ptr<test::FakeAccountUser> user_ = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn_ = std::make_shared<test::FakeVpnAccount>();
  std::shared_ptr<test::FakeLeases> leases_ = std::make_shared<test::FakeLeases>();
};

TEST_F(MainScreenConnectEngineTest, TheEyeConnectsThroughTheSheetDisconnectsReconnectsAndCancels) {
  start();
  bool firstCycle = true;
  for (const std::string language : {"en", "de", "ar"}) {
    SCOPED_TRACE(language);
    platform::runTask(bed_->app()->sharedObjects().localeProvider->changeLanguage(language));
    settle(300);
    shoot(firstCycle ? "first_start" : "disconnected", language);

    // The handshake is held back until the connecting presentation has been
    // seen and photographed: with the profile cached from the first cycle,
    // openvpn would otherwise be connected before the picture.
    ASSERT_EQ(testbed::sh("iptables -A " + kHoldAnswers), 0);
    clickEye();
    if (firstCycle) {
      // Nothing selected yet: the first click opens the sheet.
      ASSERT_TRUE(pumpRealUntil([&] { return screen()->presenter()->sheet() != nullptr; }, 30000));
      settle(500);
      EXPECT_EQ(runtime(), S::disconnected);
      shoot("sheet_open", language);
      // A country of one server connects from its header; a larger one
      // opens to its rows.
      Gtk::Widget* header = firstGroupHeader();
      ASSERT_NE(header, nullptr);
      uitest::clickThroughServer(*header, *bed_->window);
      settle(400);
      if (Gtk::Widget* row = firstRow(); row && screen()->presenter()->sheet())
        uitest::clickThroughServer(*row, *bed_->window);
      firstCycle = false;
    }

    // Connecting: the cancel pill and the eye's pulse.
    ASSERT_TRUE(pumpRealUntil([&] { return home().cancelPill() != nullptr; }, 30000)) << log_.all();
    EXPECT_EQ(home().state().phase, VpnVisualPhase::connecting);
    EXPECT_EQ(screen()->presenter()->sheet(), nullptr);
    std::vector<double> scales;
    for (int i = 0; i < 8 && home().cancelPill(); ++i) {
      scales.push_back(home().connectControl().scale());
      settle(60);
    }
    EXPECT_GT(*std::max_element(scales.begin(), scales.end()), *std::min_element(scales.begin(), scales.end()))
        << "the eye does not pulse";
    shoot("connecting", language);
    testbed::sh("iptables -D " + kHoldAnswers);

    // Connected: "Secure connection", a running clock, "Protected".
    ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::connected && home().cancelPill() == nullptr; }, 30000))
        << log_.all();
    ASSERT_TRUE(pumpRealUntil([&] { return labelText(VpnStatusOverlay::kTitleName) == l().secureConnection(); }, 30000))
        << labelText(VpnStatusOverlay::kTitleName);
    EXPECT_TRUE(pumpRealUntil([&] { return screen()->_screenState().ipText() == l().protected_(); }, 30000))
        << screen()->_screenState().ipText();
    auto clockText = [&] {
      auto* timer = dynamic_cast<ScaleDownText*>(named(VpnStatusOverlay::kTimerName));
      return timer && timer->is_visible() ? timer->text() : std::string();
    };
    const std::string clockBefore = clockText();
    EXPECT_FALSE(clockBefore.empty());
    EXPECT_TRUE(pumpRealUntil([&] { return clockText() != clockBefore; }, 30000)) << clockBefore;

    // The tiles grow while data crosses the tunnel.
    ASSERT_TRUE(pumpRealUntil([&] { return tiles().size() == 2; }, 30000));
    const auto before = tiles();
    ASSERT_TRUE(tb_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 512 * 1024, 4));
    EXPECT_TRUE(pumpRealUntil(
        [&] {
          auto now = tiles();
          // The echo's 512 KB each way, less what the tiles round away.
          return now.size() == 2 && now[0] > before[0] + 400 * 1024 && now[1] > before[1] + 400 * 1024;
        },
        30000))
        << before[0] << " " << before[1];
    shoot("connected", language);

    // A click disconnects to "Tap to connect".
    clickEye();
    ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::disconnected && !vpnService_->runtimeState().isDisconnecting; },
                              30000))
        << log_.all();
    EXPECT_TRUE(pumpRealUntil([&] { return labelText(VpnStatusOverlay::kTitleName) == l().tapToConnect(); }, 30000))
        << labelText(VpnStatusOverlay::kTitleName);
    shoot("disconnected_again", language);
    // The next cycle's click connects directly, without the sheet.
  }

  // The cancel pill during a connect leaves nothing of the tunnel. The
  // handshake is held back, so openvpn is still waiting for it when the
  // pill is clicked.
  ASSERT_EQ(testbed::sh("iptables -A " + kHoldAnswers), 0);
  clickEye();
  ASSERT_TRUE(pumpRealUntil([&] { return home().cancelPill() != nullptr; }, 30000));
  EXPECT_EQ(screen()->presenter()->sheet(), nullptr);
  ASSERT_TRUE(pumpRealUntil([&] { return tb_->clientOpenVpnProcessCount() == 1; }, 30000)) << log_.all();
  uitest::clickThroughServer(*home().cancelPill(), *bed_->window);
  ASSERT_TRUE(pumpRealUntil(
      [&] { return runtime() == S::disconnected && home().cancelPill() == nullptr && tb_->clientOpenVpnProcessCount() == 0; },
      30000))
      << "state " << static_cast<int>(runtime()) << " pill " << (home().cancelPill() != nullptr) << " openvpn "
      << tb_->clientOpenVpnProcessCount() << "\n"
      << log_.all();
  testbed::sh("iptables -D " + kHoldAnswers);
  settle(1000);  // a late start of the cancelled connect would show here
  EXPECT_EQ(tb_->clientOpenVpnProcessCount(), 0);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());
  EXPECT_FALSE(OpenVpnTestBed::splitRoutesExist());
  EXPECT_EQ(runtime(), S::disconnected);
  EXPECT_TRUE(leases_->activeIds().empty());
}

// A restart: the last run left the list in its cache, "cat-2" as the last
// selection and a tunnel that came up once, and the public location names
// the country of "cat-1". The location row shows the remembered server and
// the button connects to it, without the sheet.
TEST_F(MainScreenConnectEngineTest, AfterARestartTheButtonConnectsTheRememberedServer) {
  catalogue_.configDelayMs = 0;
  catalogue_.install(*service_);
  const std::string firstCountry =
      VpnServer::fromJson(test::ServerCatalogue::catalogueServerJson(1)).countryCode.value_or("");
  ASSERT_FALSE(firstCountry.empty());
  service_->onJson("GET", "/json", 200,
                   {{"ip", "198.51.100.4"}, {"country_name", "Somewhere"}, {"country_code", firstCountry}});
  AppConstants::setGeolocationServicesForTesting(
      std::vector<GeolocationServiceEntry>{{service_->baseUrl(), GeolocationDialect::countryName}});
  platform::runTask(AppServices::current().serverListCache().start());
  platform::runTask(AppServices::current().serverListCache().refreshServerList(true));
  ASSERT_EQ(AppServices::current().serverListCache().cachedServerList().size(), catalogue_.size());
  platform::Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "cat-2");
  platform::Preferences::instance().setBool("vpn_has_ever_connected", true);

  start();
  auto selectedId = [] {
    const VpnServerRow& s = AppServices::current().serverList().selected();
    return s ? s->id : std::string();
  };
  EXPECT_EQ(selectedId(), "cat-2") << log_.all();
  ASSERT_TRUE(AppServices::current().serverManager().selectedServer());
  EXPECT_EQ(AppServices::current().serverManager().selectedServer()->id, "cat-2");
  EXPECT_GE(service_->requests("GET", "/json").size(), 1u) << "the location was asked";

  clickEye();
  ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::connected && home().cancelPill() == nullptr; }, 30000))
      << log_.all();
  EXPECT_EQ(connectedId(), "cat-2");
  EXPECT_EQ(selectedId(), "cat-2");
  EXPECT_TRUE(!screen()->presenter() || !screen()->presenter()->sheet()) << "the button connected without asking";
  EXPECT_TRUE(tb_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 16 * 1024, 4));

  clickEye();
  ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::disconnected && !vpnService_->runtimeState().isDisconnecting; },
                            30000))
      << log_.all();
}

// A pick in the sheet while connected moves the tunnel to the other server:
// the two rows lead to two openvpn servers with tunnels of their own.
TEST_F(MainScreenConnectEngineTest, APickWhileConnectedSwitchesTheTunnelToTheOtherServer) {
  ASSERT_EQ(tb_->startSecondAddressServer(), "");
  catalogue_.profiles["cat-2"] = tb_->secondAddressProfile();
  catalogue_.configDelayMs = 0;
  catalogue_.install(*service_);
  start();

  clickEye();
  ASSERT_TRUE(pumpRealUntil([&] { return screen()->presenter()->sheet() != nullptr; }, 30000));
  pickCatalogueRow(1);
  ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::connected && home().cancelPill() == nullptr; }, 30000))
      << log_.all();
  EXPECT_EQ(connectedId(), "cat-1");
  EXPECT_TRUE(tb_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 16 * 1024, 4));

  // Once the connected presentation has settled, the location row under the
  // title opens the sheet again.
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        return screen()->presenter()->sheet() == nullptr && !screen()->_screenState().serverListDisabled() &&
               labelText(VpnStatusOverlay::kTitleName) == l().secureConnection();
      },
      30000));
  settle(500);
  Gtk::Widget* locationRow = nullptr;
  walk(*bed_->window, [&](Gtk::Widget& w) {
    if (!locationRow && w.get_name() == "selected_location_row" && w.get_mapped()) locationRow = &w;
  });
  ASSERT_NE(locationRow, nullptr);
  uitest::clickThroughServer(*locationRow, *bed_->window);
  ASSERT_TRUE(pumpRealUntil([&] { return screen()->presenter()->sheet() != nullptr; }, 30000));
  pickCatalogueRow(2);
  ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::connected && connectedId() == "cat-2"; }, 45000))
      << connectedId() << "\n"
      << log_.all();
  EXPECT_TRUE(tb_->reachable(OpenVpnTestBed::kSecondServerTunnelAddress, 16 * 1024, 4));
  EXPECT_TRUE(pumpRealUntil([&] { return tb_->clientOpenVpnProcessCount() == 1; }, 30000))
      << "the first server's openvpn is still running";
  EXPECT_TRUE(pumpRealUntil([&] { return labelText(VpnStatusOverlay::kTitleName) == l().secureConnection(); }, 30000))
      << labelText(VpnStatusOverlay::kTitleName);

  clickEye();
  ASSERT_TRUE(pumpRealUntil([&] { return runtime() == S::disconnected && !vpnService_->runtimeState().isDisconnecting; },
                            30000))
      << log_.all();
  EXPECT_TRUE(pumpRealUntil([&] { return tb_->clientOpenVpnProcessCount() == 0; }, 30000));
}

}  // namespace
}  // namespace nelvo
