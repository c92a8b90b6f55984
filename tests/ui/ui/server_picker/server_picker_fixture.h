// What the server panel and server sheet fixtures share: the catalogue
// served by the fake service as the real list fetcher reads it, and a window
// whose timers run on the test's virtual clock while GTK runs for real.
#pragma once
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {

inline VpnServerRows fetchCatalogue(test::FakeNelvoService& service, const test::ServerCatalogue& catalogue) {
  catalogue.install(service);
  AuthServerListFetcher fetcher(service.baseUrl() + "/api/v1");
  auto result = platform::runTask(fetcher.fetchIfChanged(std::nullopt, std::nullopt, std::nullopt, nullptr, false));
  VpnServerRows rows;
  for (auto& s : result.servers) rows.push_back(std::make_shared<const VpnServer>(std::move(s)));
  return rows;
}

// No shot has a problem, but for rows or tiles a list scrolled below its end:
// those are meant to be out of sight.
inline void expectCleanScrolledShots(const std::vector<::nelvo::testing::ScreenshotShot>& shots) {
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.path);
    std::vector<std::string> problems;
    // A list row at the scrolling list's fold is cut there as in any list.
    for (const auto& p : shot.problems)
      if (p.find("outside the window height") == std::string::npos &&
          p.find("cut by the bottom of the window") == std::string::npos)
        problems.push_back(p);
    EXPECT_TRUE(problems.empty()) << shot.path << ::testing::PrintToString(problems);
  }
}

class VirtualClockWindowFixture : public WindowFixture {
 protected:
  // The test's virtual clock; none once the test dropped it.
  virtual platform::VirtualClock* virtualClock() = 0;

  // Shows the window: a navigator on its "home" route, which `home` builds,
  // under the root overlay.
  void showHome(std::function<Gtk::Widget*()> home) {
    nav = Gtk::manage(new platform::Navigator());
    nav->addRoute("home", [home](const platform::RouteSettings&) -> Gtk::Widget* { return home(); });
    overlay = Gtk::manage(new platform::Overlay(nav));
    overlay->setTransitionDuration(0);
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
  }

  // Favourites in the real app cache, as a past run stored them.
  void storeFavorites(std::vector<std::string> ids) {
    auto stored = platform::runTask(AppServices::current().appCache().setFavoriteServerIds(std::move(ids), false),
                                    platform::Millis(30000));
    ASSERT_TRUE(stored.isSuccess());
  }

  // Runs what is due now on the virtual clock and the GTK loop.
  void turn() {
    for (int i = 0; i < 4; ++i) {
      if (auto* clock = virtualClock()) clock->runPending();
      while (gtk_events_pending()) gtk_main_iteration_do(false);
    }
  }
  void advance(int ms) {
    virtualClock()->advance(platform::Millis(ms));
    turn();
  }
  // The bound only ends a hung test: a loaded machine may take long.
  bool waitFor(const std::function<bool()>& done, int limitMs = 30000) {
    const gint64 end = g_get_monotonic_time() + gint64(limitMs) * 1000;
    while (!done()) {
      if (g_get_monotonic_time() > end) return false;
      if (auto* clock = virtualClock()) clock->runPending();
      gtk_main_iteration_do(false);
    }
    return true;
  }
  // Lets the real frame clock run the slide, fade and reveal animations.
  void frames(int ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
      if (auto* clock = virtualClock()) clock->runPending();
      gtk_main_iteration_do(false);
    }
  }

  platform::Navigator* nav = nullptr;
  platform::Overlay* overlay = nullptr;
};

}  // namespace nelvo::uitest
