// The status block the main screen shows for each form: the connected form
// follows the connection clock, the others show their words, in pictures of
// every state in three languages.
#include "ui/screens/main_screen/main_screen_status_display.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/stream.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/widgets/connection_duration_builder.h"
#include "ui/widgets/vpn_status_overlay.h"

namespace nelvo {
namespace uitest = nelvo::uitest;
using namespace std::chrono_literals;

namespace {

// A hand-driven connection clock: `now` answers a direct reading and `ticks` pushes later values,
// so a test sets the two independently.
struct Clock {
  std::chrono::microseconds now{0};
  platform::StreamController<std::chrono::microseconds> ticks{true};
  ConnectionDurationFeed feed() {
    // Both callbacks go through `this` when called, so a later change to `now` is seen by a feed
    // already handed out, and the feed works only while this Clock stays alive at the same
    // address.
    return {this, [this] { return now; }, [this] { return ticks.stream(); }};
  }
};

// Gives both stage fields the same value, so the snapshot and the runtime agree.
// `hasEverConnected` starts true; a case for a user who has not connected yet must clear it
// afterwards.
MainScreenStatusInput atStage(VpnStage stage, bool connectIntent = false) {
  MainScreenStatusInput in;
  in.snapshotStage = in.runtimeStage = stage;
  in.connectIntent = connectIntent;
  in.hasEverConnected = true;
  return in;
}

Server germany() {
  Server s;
  s.id = "de-1";
  s.name = "Frankfurt 3";
  s.country = "Germany";
  s.countryCode = "DE";
  return s;
}

// Depth-first search that tests the root before its children, so it works whether the overlay is
// the widget itself or sits inside a wrapper. The result is null when there is none.
VpnStatusOverlay* overlayIn(Gtk::Widget* root) {
  if (auto* o = dynamic_cast<VpnStatusOverlay*>(root)) return o;
  if (auto* c = dynamic_cast<Gtk::Container*>(root))
    for (auto* child : c->get_children())
      if (auto* o = overlayIn(child)) return o;
  return nullptr;
}

using StatusDisplayTest = uitest::WindowFixture;

TEST_F(StatusDisplayTest, ConnectedFormRunsTheClockAndOthersShowZero) {
  Clock clock;
  // 3723 s is 1 x 3600 + 2 x 60 + 3, hence the 01:02:03 expected below.
  clock.now = 3723s;
  const auto& l = AppLocalizations::forLocale("en");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto info = MainScreenStatusDisplay::_resolveLocationInfo(germany(), std::nullopt, "XX", l);
  auto* connected =
      MainScreenStatusDisplay::buildVpnStatusOverlay(*window, atStage(VpnStage::connected), info, nullptr, clock.feed(), l);
  // The idle form gets the same running feed, so its 00:00:00 shows that the stage, not a missing
  // clock, decides the text.
  auto* idle = MainScreenStatusDisplay::buildVpnStatusOverlay(*window, atStage(VpnStage::disconnected), info, nullptr,
                                                              clock.feed(), l);
  box->pack_start(*connected, false, false);
  box->pack_start(*idle, false, false);
  window->add(*box);
  showWindow();
  ASSERT_NE(dynamic_cast<ConnectionDurationBuilder*>(connected), nullptr);
  EXPECT_EQ(overlayIn(connected)->timer().text(), "01:02:03");
  EXPECT_EQ(overlayIn(idle)->timer().text(), "00:00:00");
  // `now` stays at 3723 s, so the step to 01:02:04 has to come from the tick's own value; its
  // extra 300 ms are dropped, not rounded up.
  clock.ticks.add(3724s + 300ms);
  uitest::settle();
  EXPECT_EQ(overlayIn(connected)->timer().text(), "01:02:04");
  EXPECT_NE(overlayIn(connected)->locationRow(), nullptr);
}

TEST(StatusDisplayScreenshots, EveryForm) {
  // This test has no window fixture, so GTK has to be ready before any widget is built.
  uitest::ensureGtk();
  Clock clock;
  // No tick is sent in this test, so the clock reads the same 1 h 12 min 5 s for each picture.
  clock.now = 1h + 12min + 5s;
  struct Shot {
    const char* state;
    MainScreenStatusInput in;
    bool withServer = true;  // without one a connect reads "Hang tight"
  };
  std::vector<Shot> shots;
  // Differs from the "tap_to_connect" state only in `hasEverConnected`.
  auto firstIdle = atStage(VpnStage::disconnected);
  firstIdle.hasEverConnected = false;
  shots.push_back({"first_time_idle", firstIdle});
  shots.push_back({"tap_to_connect", atStage(VpnStage::disconnected)});
  shots.push_back({"preparing", atStage(VpnStage::prepare, true)});
  shots.push_back({"authenticating", atStage(VpnStage::authenticating, true)});
  shots.push_back({"connected_clock", atStage(VpnStage::connected)});
  auto disconnecting = atStage(VpnStage::disconnecting);
  disconnecting.disconnectIntent = true;
  shots.push_back({"disconnecting", disconnecting});
  shots.push_back({"error", atStage(VpnStage::error)});
  shots.push_back({"no_connection", atStage(VpnStage::noConnection)});
  // The stage is still connected here; the connect intent and `switchDisplay` set this state apart
  // from "connected_clock".
  auto switching = atStage(VpnStage::connected, true);
  switching.switchDisplay = true;
  shots.push_back({"switching", switching});
  // Same stage as "preparing", but with the sync flag in place of a connect intent.
  auto sync = atStage(VpnStage::prepare);
  sync.vpnSyncLoading = true;
  shots.push_back({"vpn_sync", sync});
  shots.push_back({"paused", atStage(VpnStage::paused)});
  shots.push_back({"waiting_for_connection", atStage(VpnStage::waitConnection)});
  shots.push_back({"reconnecting_unasked", atStage(VpnStage::reconnect)});
  shots.push_back({"hang_tight", atStage(VpnStage::connecting, true), false});
  for (auto& s : shots) {
    // Filled in before the capture, because the page builder below reads `s.in` by reference.
    if (s.withServer) s.in.displayServer = germany();
    nelvo::testing::ScreenshotChecks checks;
    // The country name comes from the server data, not from the translations, so it stays the same
    // in every language.
    checks.untranslated = {"Germany"};
    auto taken = nelvo::testing::captureScreenshots(
        "main_screen_status", s.state,
        [&](Gtk::Widget& page) -> Gtk::Widget* {
          // The language is read from the page on each call, so the location info and the overlay
          // are built with the same strings; a page without localizations falls back to English.
          auto* found = L10nX::maybeL10n(page);
          const auto& l = AppLocalizations::forLocale(found ? std::string(found->localeName()) : "en");
          auto info = MainScreenStatusDisplay::_resolveLocationInfo(s.in.displayServer, std::nullopt, "XX", l);
          auto* w = MainScreenStatusDisplay::buildVpnStatusOverlay(page, s.in, info, [] {}, clock.feed(), l);
          w->set_valign(Gtk::ALIGN_CENTER);
          return w;
        },
        checks);
    for (const auto& shot : taken) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace

}  // namespace nelvo
