// The home panel's two cards and traffic slot in a real window, with the real
// provider, server list store, event bus and preference file: the "last" card
// follows the connection, "random" publishes a selection request, successful
// connections are remembered, and the tiles show only in the connected view.
#include "app_services.h"
#include "ui/screens/main_screen/home_bottom_server_panel.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/events/app_event_bus.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/cache/server_list_store.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/premium_layout.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
namespace uitest = nelvo::uitest;

namespace {

// Builds one list entry. The name joins country and id, so "Germany" and "de-1" give "Germany
// de-1". The checks expect the bare country on a card, so a card that printed the name instead
// would fail them.
VpnServerRow row(const std::string& id, const std::string& country, const std::string& code,
                 std::optional<bool> health = true) {
  auto s = std::make_shared<VpnServer>();
  s->id = id;
  s->name = country + " " + id;
  s->country = country;
  s->countryCode = code;
  s->healthOk = health;
  return s;
}

// Copies a list row into the type the panel takes for the connected server. The id stays the same,
// so the connection and its list entry can be matched.
Server serverOf(const VpnServerRow& r) {
  Server s;
  s.id = r->id;
  s.name = r->name;
  s.country = r->country;
  s.countryCode = r->countryCode;
  return s;
}

// Owns the app environment, the provider the panel points at and the record of published selection
// requests. A test calls place() once and then changes the panel through update(), the event bus
// or the provider.
class HomePanelTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    uitest::WindowFixture::SetUp();
    env = std::make_unique<test::AppTestEnv>();
    provider = std::make_unique<MainScreenStateProvider>(env->services().mainScreenSources());
    // The fleet is committed before place() builds a panel, so its first drawing already has
    // servers to fall back on. The order matters: de1 is first.
    AppServices::current().serverList().commit({.servers = VpnServerRows{de1, de2, fr1}});
    // Keeps only the source and metadata of each request, in order of arrival. The subscription is
    // held in a member so that it lasts through the test.
    requests = AppServices::current().eventBus().subscribeToType<ServerSelectionRequestEvent>(
        [this](const ServerSelectionRequestEvent& e) { published.push_back({e.source, e.metadata}); });
  }
  // The window goes first because the panel in it holds a raw pointer to the provider. The list is
  // then emptied and its selection cleared while the environment still stands, and the environment
  // goes last.
  void TearDown() override {
    uitest::WindowFixture::TearDown();
    provider.reset();
    AppServices::current().serverList().commit({.servers = VpnServerRows{}, .clearSelected = true});
    env.reset();
  }
  HomeBottomServerPanel& place(HomeBottomServerPanelInputs in) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    HomeBottomServerPanelDependencies deps;
    deps.provider = provider.get();
    // Picks index 0 whatever the number of candidates, which makes the random card's choice
    // repeatable.
    deps.random = [](std::size_t) { return std::size_t{0}; };
    panel = Gtk::make_managed<HomeBottomServerPanel>(*window, std::move(in), std::move(deps));
    panel->set_valign(Gtk::ALIGN_END);
    panel->set_margin_start(16);
    panel->set_margin_end(16);
    panel->set_margin_bottom(24);
    box->pack_end(*panel, false, false);
    window->add(*box);
    // The window is shown before the panel is handed back, so clicks and position checks work on
    // widgets that already have their size.
    showWindow();
    return *panel;
  }
  // Sets the stage and the connected flag together and leaves the rest at its default. A test that
  // needs a contradicting input, such as a connect intent, changes the returned copy.
  static HomeBottomServerPanelInputs connectedTo(const VpnServerRow& r) {
    HomeBottomServerPanelInputs in;
    in.stage = VpnStage::connected;
    in.connected = true;
    in.connectedServer = serverOf(r);
    return in;
  }
  // Two servers share Germany and one is in France. With de-1 connected, a pick from another
  // country can only be fr-1.
  VpnServerRow de1 = row("de-1", "Germany", "DE"), de2 = row("de-2", "Germany", "DE"),
               fr1 = row("fr-1", "France", "FR");
  std::unique_ptr<test::AppTestEnv> env;
  std::unique_ptr<MainScreenStateProvider> provider;
  platform::Subscription requests;
  std::vector<std::pair<std::string, EventMap>> published;
  HomeBottomServerPanel* panel = nullptr;
};

TEST_F(HomePanelTest, LastCardCannotBeClickedWhileConnectedToThatServerAndCanAfterDisconnect) {
  // Written before the panel is built, so the remembered server can be found from the start.
  platform::Preferences::instance().setString(test::accountDataKey("last_selected_server_id"), "de-1");
  auto& p = place(connectedTo(de1));
  EXPECT_EQ(p.lastCardValue(), "Germany");
  EXPECT_FALSE(p.lastCard().enabled());
  uitest::clickThroughServer(p.lastCard(), *window);
  // The absence of an event can only be shown by waiting, so a wrongly accepted click gets 100 ms
  // to come through.
  uitest::pumpFor(100);
  EXPECT_TRUE(published.empty());

  HomeBottomServerPanelInputs off;
  off.selectedRow = de1;
  p.update(off);
  EXPECT_TRUE(p.lastCard().enabled());
  uitest::clickThroughServer(p.lastCard(), *window);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !published.empty(); }));
  EXPECT_EQ(published[0].first, "main_screen_last");
  // Compares the whole map, so an additional or missing key fails as well as a wrong value.
  EXPECT_EQ(published[0].second, (EventMap{{"platform", "linux"}, {"serverId", "de-1"}, {"autoConnect", true}}));
}

TEST_F(HomePanelTest, RandomClickPublishesARequestForAnotherCountryAndRemembersIt) {
  auto& p = place(connectedTo(de1));
  uitest::clickThroughServer(p.randomCard(), *window);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !published.empty(); }));
  EXPECT_EQ(published[0].first, "main_screen_random");
  EXPECT_EQ(published[0].second["serverId"], "fr-1");
  EXPECT_EQ(published[0].second["autoConnect"], true);
  // Read without further pumping, so the choice must already be stored by the time its request has
  // been seen.
  EXPECT_EQ(platform::Preferences::instance().getString(test::accountDataKey("last_selected_server_id")), "fr-1");
  EXPECT_EQ(platform::Preferences::instance().getStringList(test::accountDataKey("recent_servers")), std::vector<std::string>{"fr-1"});
}

TEST_F(HomePanelTest, NothingIsPublishedOrStoredWhileTheServerListIsDisabled) {
  auto& p = place(connectedTo(de1));
  provider->beginConnectUiIntent("Connecting");
  // Checked before the click, so that the missing request can be put down to the disabled list.
  ASSERT_TRUE(provider->serverListDisabled());
  uitest::clickThroughServer(p.randomCard(), *window);
  uitest::pumpFor(100);
  EXPECT_TRUE(published.empty());
  // Asks for the key and not for an empty list: writing even an empty list would count as storing
  // something.
  EXPECT_FALSE(platform::Preferences::instance().containsKey(test::accountDataKey("recent_servers")));
}

TEST_F(HomePanelTest, SuccessfulConnectionsAreRememberedEvenForUnlistedServers) {
  auto& p = place({});
  EXPECT_EQ(p.lastCardValue(), "Germany");  // the first of the fleet
  // The three events cover three rules. The blanks around " fr-1 " are trimmed, the failed de-2 is
  // left out, and gone-9 is kept although the fleet lacks it. The newest comes first, which gives
  // gone-9, fr-1.
  AppServices::current().eventBus().publish(VpnConnectionCompletedEvent(true, std::nullopt, std::string(" fr-1 ")));
  AppServices::current().eventBus().publish(VpnConnectionCompletedEvent(false, std::string("boom"), std::string("de-2")));
  AppServices::current().eventBus().publish(VpnConnectionCompletedEvent(true, std::nullopt, std::string("gone-9")));
  ASSERT_TRUE(uitest::pumpUntil([&] { return p.lastServerId() == "gone-9"; }));
  EXPECT_EQ(platform::Preferences::instance().getStringList(test::accountDataKey("recent_servers")),
            (std::vector<std::string>{"gone-9", "fr-1"}));
  // An id that matches no active server: the card falls back to the fleet.
  EXPECT_EQ(p.lastCardValue(), "Germany");
}

TEST_F(HomePanelTest, TilesShowOnlyInTheConnectedViewAndFollowTheTraffic) {
  // Walks the widgets in the traffic slot depth first and collects the texts of the named figures
  // in child order. An empty result means that no tiles are present.
  auto tileNumbers = [this] {
    std::vector<std::string> out;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (w.get_name() == PremiumCards::kNumberName)
        if (auto* figure = dynamic_cast<SpeedFigure*>(&w)) out.push_back(figure->text());
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) walk(*child);
    };
    walk(panel->trafficSlot());
    return out;
  };
  HomeBottomServerPanelInputs off;
  auto& p = place(off);
  // The card's height position within the panel, measured before there are tiles, for comparison
  // once they appear.
  const int cardsY = [&] {
    int x = 0, y = 0;
    p.lastCard().translate_coordinates(p, 0, 0, x, y);
    return y;
  }();
  EXPECT_TRUE(tileNumbers().empty());
  // The slot takes its full height even when empty, which is what keeps the cards in place when
  // the tiles come and go.
  EXPECT_EQ(p.trafficSlot().get_allocated_height(), HomeBottomServerPanel::kTrafficSlotHeight);

  p.update(connectedTo(de1));
  uitest::settle();
  // Units step by 1024: 1536 / 1024 is 1.5 KB. Below, 3 * 1024 * 1024 gives 3.0 MB and 2048 gives
  // 2.0 KB.
  provider->updateDataUsage(1536, 0);
  uitest::settle();
  auto numbers = tileNumbers();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0], "1.5 KB");
  provider->updateDataUsage(3 * 1024 * 1024, 2048);
  uitest::settle();
  numbers = tileNumbers();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0], "3.0 MB");
  EXPECT_EQ(numbers[1], "2.0 KB");
  int x = 0, y = 0;
  p.lastCard().translate_coordinates(p, 0, 0, x, y);
  EXPECT_EQ(y, cardsY);  // the cards did not move

  // A connect intent leaves the connected view.
  auto intent = connectedTo(de1);
  // Stage, flag and server still say connected, so the intent alone has to remove the tiles.
  intent.connectIntent = true;
  p.update(intent);
  uitest::settle();
  EXPECT_TRUE(tileNumbers().empty());
}

// Does without the fixture, so it starts GTK and builds its own environment. The provider is
// declared after the environment and is therefore destroyed before it.
TEST(HomePanelScreenshots, WithoutLastServerDisconnectedAndConnected) {
  uitest::ensureGtk();
  test::AppTestEnv env;
  MainScreenStateProvider provider(env.services().mainScreenSources());
  struct Shot {
    const char* state;
    bool withServers, connected;
  } shots[] = {{"no_last_server", false, false}, {"disconnected", true, false}, {"connected_tiles", true, true}};
  for (const auto& s : shots) {
    AppServices::current().serverList().commit(
        {.servers = s.withServers ? VpnServerRows{row("de-1", "Germany", "DE"), row("fr-1", "France", "FR")}
                                  : VpnServerRows{}});
    // 734003200 bytes are 700 MB and 52428800 are 50 MB, counted in steps of 1024. The other two
    // states reset both counters to zero.
    provider.updateDataUsage(s.connected ? 734003200 : 0, s.connected ? 52428800 : 0);
    nelvo::testing::ScreenshotChecks checks;
    checks.untranslated = {"Germany", "—"};
    nelvo::testing::captureScreenshots(
        "home_bottom_panel", s.state,
        [&](Gtk::Widget& page) -> Gtk::Widget* {
          HomeBottomServerPanelInputs in;
          if (s.connected) {
            in.stage = VpnStage::connected;
            in.connected = true;
            Server de;
            de.id = "de-1";
            de.country = "Germany";
            de.countryCode = "DE";
            in.connectedServer = de;
          }
          HomeBottomServerPanelDependencies deps;
          deps.provider = &provider;
          // A new panel is made for every page the harness passes in, and the page takes it over
          // as a managed widget.
          auto* p = Gtk::make_managed<HomeBottomServerPanel>(page, in, std::move(deps));
          p->set_valign(Gtk::ALIGN_END);
          p->set_margin_start(16);
          p->set_margin_end(16);
          p->set_margin_bottom(24);
          return p;
        },
        checks);
  }
  AppServices::current().serverList().commit({.servers = VpnServerRows{}});
}

}  // namespace

}  // namespace nelvo
