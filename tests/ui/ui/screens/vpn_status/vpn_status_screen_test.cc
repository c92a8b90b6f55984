// The VPN status page over the real VPN service, whose engine is a scripted
// platform service, the real lock service and event bus, in a window the
// program's size. Timers run on a virtual clock that only the test moves;
// clicks go through the X server. The stages, counters, last error and force
// disconnect that the real engine delivers are tested over it in
// vpn_status_screen_engine_test.cc; this file keeps what only a scripted
// engine can give: the paused stage (openvpn on Linux never reports one),
// counters left above zero while disconnected (the service clears them when
// a session ends), counters that are no numbers (the engine drops such a
// line), a state
// question that hangs and counted state questions and metric refreshes
// (the sync guards), a teardown that raises, and time moved at will.
#include "ui/screens/vpn_status_screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/events/app_events.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/clock.h"
#include "platform/async/io_activity.h"
#include "platform/async/run.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/held_lock.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/vpn_status/vpn_status_leak_section.h"
#include "tests/ui/ui/server_picker/server_picker_fixture.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/vpn_status/vpn_status_connection_section.h"
#include "ui/screens/vpn_status/vpn_status_troubleshooting_section.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
namespace {

using Section = VpnStatusConnectionSection;
using StatusPageTokens = PremiumUiTokens;

platform::Task<void> statusPageFailingTeardown() {
  throw std::runtime_error("the engine went away");
  co_return;
}

class VpnStatusScreenTest : public uitest::VirtualClockWindowFixture {
 protected:
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }
  VpnStatusScreenTest() : engine(std::make_shared<test::ScriptedPlatformVpn>()), env(options(engine)) {}

  void SetUp() override {
    freshWindow();
    clock.emplace();
    startService();
  }
  // A new VPN service over a new quiet engine (the last one disposed).
  void startService() {
    if (vpn) platform::runTask(vpn->dispose());
    engine = std::make_shared<test::ScriptedPlatformVpn>();
    engine->stopEndsTunnel = true;
    UnifiedVpnService::Dependencies deps = AppServices::current().unifiedVpnDependencies();
    deps.locks = &env.services().locks();
    deps.bus = &bus();
    deps.stateStore = &store;
    deps.platformVpn = engine;
    vpn = std::make_shared<UnifiedVpnService>(std::move(deps));
    platform::runTask(vpn->initialize());
    turn();
  }
  void TearDown() override {
    if (overlay) overlay->closeAllModals();
    turn();
    WindowFixture::TearDown();
    platform::runTask(vpn->dispose());
    clock.reset();
  }
  // A new window under the English catalogue, as the program's root gives one.
  void freshWindow() {
    WindowFixture::SetUp();
    L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
    nav = nullptr;
    overlay = nullptr;
  }
  platform::VirtualClock* virtualClock() override { return clock ? &clock->get() : nullptr; }
  AppEventBus& bus() { return env.services().eventBus(); }

  VpnStatusScreenServices services() {
    VpnStatusScreenServices s;
    s.vpn = vpn;
    s.locks = &env.services().locks();
    s.bus = &bus();
    s.selectionHaptic = [this] { ++haptics; };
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

  // The engine reports `stage` and answers it from then on.
  void engineSays(const std::string& stage) {
    engine->currentState = stage;
    engine->connected = stage == "connected" || stage == "paused";
    engine->stages.add(stage);
    turn();
  }
  void traffic(const std::string& in, const std::string& out) {
    VpnStatus status;
    status.byte_in = in;
    status.byte_out = out;
    VpnStatusUpdate update;
    update.status = status;
    engine->statuses.add(update);
    turn();
  }

  // The page pushed over a home page, once its first frame ran its opening.
  void open(std::optional<VpnStatusScreenServices> with = std::nullopt) {
    VpnStatusScreenServices s = with ? *with : services();
    showHome([]() -> Gtk::Widget* { return Gtk::manage(new Gtk::Label("home")); });
    auto builder = [this, s]() -> Gtk::Widget* {
      screen = Gtk::manage(new VpnStatusScreen(*nav, s));
      return screen;
    };
    (void)nav->push(platform::namedPageRoute(builder, VpnStatusScreen::kRouteName));
    ASSERT_TRUE(waitFor([this] { return screen && screen->started() && !screen->syncRunning(); }, 30000));
    turn();
  }

  Gtk::Widget* named(const std::string& name) { return uitest::findNamed(screen, name); }
  std::string textOf(const std::string& name) {
    auto* label = uitest::findNamed<Gtk::Label>(screen, name);
    return label ? std::string(label->get_text()) : std::string("<none>");
  }
  KitIcon* badgeIcon() {
    auto* badge = uitest::findNamed<SettingsIconBadge>(screen, Section::kBadgeName);
    return badge ? badge->icon() : nullptr;
  }
  KitIcon* icon(const std::string& name) { return uitest::findNamed<KitIcon>(screen, name); }

  // A click through the X server. The virtual clock is held still while the
  // loop runs for it (the scope counts as work in flight, which the loop
  // never jumps time over), so a click takes no virtual time.
  void click(Gtk::Widget& widget) {
    platform::IoActivityScope holdTime;
    uitest::clickThroughServer(widget, *window);
  }
  Gtk::Widget* dialog() { return uitest::openModalContent(overlay, VpnForceDisconnectDialog::kName); }
  std::string snackText() { return uitest::snackBarText(overlay); }

  const AppLocalizations& en = AppLocalizations::forLocale("en");
  std::shared_ptr<test::ScriptedPlatformVpn> engine;
  test::AppTestEnv env;
  std::optional<platform::ScopedVirtualClock> clock;
  VpnConnectionStateStore store;
  std::shared_ptr<UnifiedVpnService> vpn;
  std::unique_ptr<LeakDetectionService> leak;
  VpnStatusScreen* screen = nullptr;
  int haptics = 0;
};

TEST_F(VpnStatusScreenTest, DisconnectedWithZeroCountersShowsTheHintsAndOnlyRefresh) {
  open();
  EXPECT_EQ(textOf(Section::kStateTextName), "Disconnected");
  ASSERT_NE(badgeIcon(), nullptr);
  EXPECT_EQ(badgeIcon()->color().argb, 0xFF64748Bu);
  EXPECT_EQ(badgeIcon()->iconName(), "shield");
  EXPECT_EQ(textOf(Section::kHintName), en.connectFromHomeScreen());
  EXPECT_EQ(textOf(Section::kUsageHintName), en.connectToVpnToTrackUsage());
  EXPECT_EQ(named(Section::kTransferName), nullptr);
  EXPECT_NE(named(Section::kRefreshName), nullptr);
  EXPECT_EQ(named(Section::kDisconnectName), nullptr);
  EXPECT_EQ(named(Section::kErrorBannerName), nullptr);
  EXPECT_EQ(named(Section::kCountryName), nullptr);
  EXPECT_EQ(named(SettingsGlassCard::kHighlightName), nullptr);
  // The privacy check card sits in its place between the card and the
  // troubleshooting place, and says it needs a connection.
  auto* slot = named(VpnStatusScreen::kPrivacyCheckSlotName);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(&screen->privacyCheckSlot(), slot);
  ASSERT_TRUE(uitest::pumpUntil([&] { return uitest::findNamed(slot, VpnStatusLeakSection::kCardName) != nullptr; }));
  EXPECT_FALSE(leak->status().isVpnConnected);
  EXPECT_EQ(textOf(PremiumSettingsScaffold::kTitleName), en.vpnStatusAndControl());
}

TEST_F(VpnStatusScreenTest, StatesAndCountersOnlyAScriptedEngineGives) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* badge;
    std::uint32_t colour;
    std::string stateText;
    std::string hint;
    bool transfer;
    bool disconnect;
    std::string download, upload;
  };
  const Color tertiary = StatusPageTokens::textTertiary(true);
  const std::vector<Row> rows = {
      // The service clears the counters when a session ends: counters left
      // above zero while disconnected come from a scripted engine only.
      {"counters left after a session",
       [this] { traffic("2048", "1048576"); },
       "shield", 0xFF64748Bu, "Disconnected", en.connectFromHomeScreen(), true, false, "2.0 KB", "1.0 MB"},
      {"paused",
       [this] { engineSays("paused"); },
       "shield_filled", 0xFF22C55Eu, "Paused", en.secureTunnelActive(), true, true, "0 B", "0 B"},
      // Text the engine gives that is no number counts as nothing: the page stays as it is, nothing breaks.
      {"counters that are no numbers",
       [this] { traffic("abc", "n/a"); },
       "shield", 0xFF64748Bu, "Disconnected", en.connectFromHomeScreen(), false, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open();
    if (HasFatalFailure()) return;
    row.arrange();
    ASSERT_TRUE(waitFor([&] { return textOf(Section::kStateTextName) == row.stateText; }, 30000))
        << textOf(Section::kStateTextName);
    ASSERT_TRUE(waitFor([&] { return (named(Section::kTransferName) != nullptr) == row.transfer; }, 30000));
    EXPECT_EQ(badgeIcon()->iconName(), row.badge);
    EXPECT_EQ(badgeIcon()->color().argb, row.colour);
    EXPECT_EQ(textOf(Section::kHintName), row.hint);
    EXPECT_EQ(named(Section::kDisconnectName) != nullptr, row.disconnect);
    EXPECT_EQ(named(Section::kUsageHintName) == nullptr, row.transfer);
    if (row.transfer) {
      EXPECT_EQ(textOf(Section::kDownloadValueName), row.download);
      EXPECT_EQ(textOf(Section::kUploadValueName), row.upload);
      const bool active = row.disconnect;
      EXPECT_EQ(icon(Section::kDownloadIconName)->color().argb,
                (active ? StatusPageTokens::kBrandYellow : tertiary).argb);
      EXPECT_EQ(icon(Section::kUploadIconName)->color().argb,
                (active ? StatusPageTokens::kAttentionAmber : tertiary).argb);
    }
    // The next row starts from a fresh page and a quiet engine.
    nav->pop();
    turn();
    screen = nullptr;
    delete window;
    window = nullptr;
    freshWindow();
    startService();
  }
}

TEST_F(VpnStatusScreenTest, TheRunningTimeCountsFromTheSessionsStart) {
  engineSays("connected");
  bus().publish(ServerSelectionEvent(std::nullopt, "srv-de-1", "Frankfurt 1", std::string("DE")));
  turn();
  clock->get().advance(platform::Millis(65000));
  turn();
  open();
  ASSERT_TRUE(waitFor([this] { return named(Section::kCountryName) != nullptr; }, 30000));
  EXPECT_EQ(textOf(Section::kCountryName), "Germany");
  auto* duration = uitest::findNamed<Gtk::Container>(screen, Section::kDurationName);
  ASSERT_NE(duration, nullptr);
  auto readClock = [&] {
    auto children = duration->get_children();
    auto* text = children.empty() ? nullptr : dynamic_cast<Gtk::Label*>(children.front());
    return text ? std::string(text->get_text()) : std::string();
  };
  auto seconds = [](const std::string& shown) {
    int h = 0, m = 0, sec = 0;
    return std::sscanf(shown.c_str(), "%d:%d:%d", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
  };
  const int first = seconds(readClock());
  EXPECT_GE(first, 65) << readClock();
  advance(2000);
  EXPECT_TRUE(waitFor([&] { return seconds(readClock()) >= first + 2; }, 30000)) << readClock();
}

TEST_F(VpnStatusScreenTest, RefreshTurnsTheIconEveryPressButSyncsOncePerSecond) {
  open();
  // The opening synchronised; a second later the bar's refresh may again.
  advance(1500);
  const int before = engine->stateQueries;
  auto* bar = named(VpnStatusScreen::kBarRefreshName);
  ASSERT_NE(bar, nullptr);
  click(*bar);
  ASSERT_TRUE(waitFor([&] { return screen->refreshTurns() == 1 && !screen->syncRunning() && engine->stateQueries > before; },
                      30000));
  const int afterFirst = engine->stateQueries;
  click(*bar);
  ASSERT_TRUE(waitFor([&] { return screen->refreshTurns() == 2 && !screen->syncRunning(); }, 30000));
  turn();
  EXPECT_EQ(engine->stateQueries, afterFirst) << "the second press came within a second of the first sync";
  EXPECT_EQ(haptics, 2);
  // The icon ends two whole turns round.
  ASSERT_TRUE(waitFor([&] { return !screen->refreshIconTurning(); }, 30000));
  EXPECT_DOUBLE_EQ(screen->refreshIconTurns(), 2.0);
  // The card's Refresh is the same action.
  advance(1500);
  const int beforeThird = engine->stateQueries;
  click(*named(Section::kRefreshName));
  ASSERT_TRUE(waitFor([&] { return screen->refreshTurns() == 3 && !screen->syncRunning(); }, 30000));
  EXPECT_EQ(engine->stateQueries, beforeThird + 1);
}

TEST_F(VpnStatusScreenTest, WhileASyncRunsBothRefreshControlsWaitAndSaySo) {
  open();
  advance(1500);
  engine->hang = true;  // the state question stays unanswered for a while
  screen->handleSync();
  ASSERT_TRUE(waitFor([&] { return screen->syncRunning(); }, 30000));
  auto* cardButton = uitest::findNamed<ClickableWidget>(screen, Section::kRefreshName);
  auto* bar = uitest::findNamed<ClickableWidget>(screen, VpnStatusScreen::kBarRefreshName);
  ASSERT_NE(cardButton, nullptr);
  EXPECT_FALSE(cardButton->enabled());
  EXPECT_FALSE(bar->enabled());
  EXPECT_EQ(textOf(SettingsPrimaryButton::kLabelName), en.syncing());
  const int queries = engine->stateQueries;
  screen->handleSync();  // a press that comes anyway does not start another
  turn();
  EXPECT_EQ(engine->stateQueries, queries);
  // The engine's answer limit ends the wait; the controls come back.
  engine->hang = false;
  clock->get().advance(platform::Millis(60000));
  ASSERT_TRUE(waitFor([&] { return !screen->syncRunning(); }, 30000));
  cardButton = uitest::findNamed<ClickableWidget>(screen, Section::kRefreshName);
  EXPECT_TRUE(cardButton->enabled());
  EXPECT_TRUE(uitest::findNamed<ClickableWidget>(screen, VpnStatusScreen::kBarRefreshName)->enabled());
  EXPECT_EQ(textOf(SettingsPrimaryButton::kLabelName), en.refresh());
}

TEST_F(VpnStatusScreenTest, ARefreshWhileAConnectHoldsItsLockSkipsTheSyncButRefreshesTheMetrics) {
  engineSays("connected");
  open();
  advance(1500);
  for (const char* lock : {"connect_vpn", "disconnect_vpn"}) {
    SCOPED_TRACE(lock);
    test::HeldLock held(env.services().locks(), lock);
    ASSERT_TRUE(waitFor([&] { return env.services().locks().isOperationActive(lock); }, 30000));
    const int queries = engine->stateQueries;
    const int refreshes = engine->metricRefreshes;
    const int turns = screen->refreshTurns();
    screen->handleSync();
    ASSERT_TRUE(waitFor([&] { return engine->metricRefreshes > refreshes; }, 30000));
    turn();
    EXPECT_EQ(engine->stateQueries, queries);
    EXPECT_FALSE(screen->syncRunning());
    EXPECT_EQ(screen->refreshTurns(), turns + 1);
    held.release();
    turn();
  }
}

TEST_F(VpnStatusScreenTest, AForceDisconnectThatFailsShowsItsTextWithTheCode) {
  engineSays("connected");
  VpnStatusScreenServices s = services();
  s.forceDisconnect = [] { return statusPageFailingTeardown(); };
  open(s);
  click(*named(Section::kDisconnectName));
  ASSERT_TRUE(waitFor([&] { return dialog() != nullptr && dialog()->get_mapped(); }, 30000));
  click(*uitest::findNamed(dialog(), VpnForceDisconnectDialog::kConfirmName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !snackText().empty(); }));
  // The error model's text for the failure, under the page's context, with its code in brackets.
  EXPECT_EQ(snackText().rfind("Force Disconnect: ", 0), 0u) << snackText();
  EXPECT_NE(snackText().find(" ["), std::string::npos) << snackText();
  EXPECT_EQ(snackText().back(), ']');
  // The page is still there and still says what the service says.
  EXPECT_EQ(textOf(Section::kStateTextName), "Connected");
}

TEST_F(VpnStatusScreenTest, TheBackArrowAndEscapeLeaveThePage) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "back arrow");
    open();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(nav->canPop());
    if (escape)
      uitest::pressKey(*window, GDK_KEY_Escape);
    else
      click(*named(PremiumSettingsScaffold::kBackName));
    ASSERT_TRUE(waitFor([&] { return !nav->canPop(); }, 30000));
    screen = nullptr;
    delete window;
    window = nullptr;
    freshWindow();
  }
}

}  // namespace
}  // namespace nelvo
