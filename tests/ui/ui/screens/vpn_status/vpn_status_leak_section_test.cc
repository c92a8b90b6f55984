// The privacy check card and the leak test guide in a real window: real
// clicks, the real leak service against stalled loopback fakes, and the
// card's states in English, German and Arabic.
#include "ui/screens/vpn_status/vpn_status_leak_section.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "core/constants/app_constants.h"
#include "core/services/leak/leak_detection_probe.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {
namespace {

using LeakSection = VpnStatusLeakSection;
using CardLeakStatus = LeakTestStatus;
using uitest::findNamed;

// The service keeps a bare pointer to the store, so the store must outlive it: the fixture and the
// screenshot test both declare the store first. The two lambdas give fixed documentation addresses
// in place of a real tunnel's, and initialize() has already run when the caller gets the service.
std::unique_ptr<LeakDetectionService> makeLeakService(VpnConnectionStateStore& store) {
  LeakDetectionService::Dependencies d;
  d.store = &store;
  d.preTunnelIpv4 = [] { return std::optional<std::string>("198.51.100.20"); };
  d.connectedServerAddress = [] { return std::optional<std::string>("203.0.113.1"); };
  auto service = std::make_unique<LeakDetectionService>(std::move(d));
  service->initialize();
  return service;
}

// Writes the connected state straight into the store with no VPN service behind it. For the card
// this is enough: its test button appears after this commit.
void connectStore(VpnConnectionStateStore& store) {
  store.commit(VpnConnectionState::connected, VpnStage::connecting, VpnStage::connected);
}

class LeakSectionTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // A stalled response leaves the request open, so a run stays in its testing state until the
    // test calls answerStalled. That gives the tests time to look at the spinner without racing
    // the answer.
    for (auto& f : fakes) {
      f = std::make_unique<test::FakeNelvoService>();
      f->setFallback([](const test::FakeRequest&) { return test::FakeResponse::stalled(); });
    }
    v6 = std::make_unique<test::FakeNelvoService>(test::FakeListen::ipv6);
    v6->setFallback([](const test::FakeRequest&) { return test::FakeResponse::stalled(); });
    // The three lists are the IPv4 echo, IPv6 echo and DNS services. fakes[0] serves just the
    // first IPv4 endpoint, while fakes[1] serves the other two and fakes[2] both DNS ones. One run
    // therefore counts as one request on fakes[0], which the click test relies on.
    AppConstants::setLeakTestEndpointsForTesting(LeakTestEndpoints{
        {fakes[0]->baseUrl(), fakes[1]->baseUrl(), fakes[1]->baseUrl()},
        {v6->baseUrl(), v6->baseUrl(), v6->baseUrl()},
        {fakes[2]->baseUrl(), fakes[2]->baseUrl()}});
    leak = makeLeakService(store);

    auto* nav = Gtk::manage(new platform::Navigator());
    // The page is created when the route is built, not here, so the pointer stays null until the
    // push below has been carried out. The settle and the assertion after it guard the first use.
    nav->addRoute("home", [this](const platform::RouteSettings&) -> Gtk::Widget* {
      page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      page->set_margin_start(16);
      page->set_margin_end(16);
      page->show();
      return page;
    });
    overlay = Gtk::manage(new platform::Overlay(nav));
    // Without a transition the guide opens and closes with no animation to wait for.
    overlay->setTransitionDuration(0);
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
    uitest::settle();
    ASSERT_TRUE(page);
    page->pack_start(*LeakSection::protectionCard(*page, *leak, [this] { startTest(); }, store), Gtk::PACK_SHRINK);
    uitest::settle();
  }
  void TearDown() override {
    // As in the program, the screen goes before the service it shows: a test
    // action still in flight finds itself no longer shown.
    shown.reset();
    WindowFixture::TearDown();
    leak.reset();
    // The endpoints are static state shared by the whole test program. Clearing the override keeps
    // the next test from calling the addresses of fakes that are destroyed with this fixture.
    AppConstants::setLeakTestEndpointsForTesting(std::nullopt);
  }
  // The screen's leak test action.
  void startTest() {
    // Counted before the task is spawned, so the number tells how often the card called its
    // action, whatever becomes of the run.
    ++actions;
    // The task holds a weak reference, so it does not keep the token alive itself. Once TearDown
    // resets the token, expired() turns true and the check answers that the screen is gone.
    platform::spawn(LeakSection::performLeakTest([alive = std::weak_ptr<int>(shown)] { return !alive.expired(); },
                                             leak.get()));
  }
  // The search starts at the overlay rather than the page, so it also finds widgets inside an open
  // guide.
  Gtk::Widget* named(const std::string& name) { return findNamed(overlay, name); }
  // Clicks the widget of that name once it is on screen with its size (a
  // rebuilt card places its new widgets in a later loop turn).
  void click(const std::string& name) {
    Gtk::Widget* widget = nullptr;
    // The widget is looked up again on every turn because a rebuild replaces it. GTK gives a
    // widget that has not been laid out a size of 1 by 1, hence the test for more than 1.
    ASSERT_TRUE(uitest::pumpUntil([&] {
      widget = named(name);
      return widget && widget->get_mapped() && widget->get_allocated_width() > 1 &&
             widget->get_allocated_height() > 1;
    })) << name;
    uitest::settle();
    // Settling may have rebuilt the card, which would leave the earlier pointer dangling, so the
    // name is resolved once more right before the click.
    widget = named(name);
    ASSERT_TRUE(widget) << name;
    uitest::clickThroughServer(*widget, *window);
  }
  // Also false when there is no button at all, as when not connected, so a false result alone does
  // not mean that an idle button is on screen.
  bool spinnerShown() {
    auto* button = named(LeakSection::kButtonName);
    return button && findNamed(button, SettingsPrimaryButton::kSpinnerName);
  }

  std::unique_ptr<test::FakeNelvoService> fakes[3];
  std::unique_ptr<test::FakeNelvoService> v6;
  VpnConnectionStateStore store;
  std::unique_ptr<LeakDetectionService> leak;
  // Stands for the screen being shown. Its value is never read; what counts is whether this one
  // strong reference still exists.
  std::shared_ptr<int> shown = std::make_shared<int>(0);
  // Page and overlay are managed by GTK and go with the window, so these pointers own nothing and
  // must not be used after it closes.
  Gtk::Box* page = nullptr;
  platform::Overlay* overlay = nullptr;
  int actions = 0;
};

TEST_F(LeakSectionTest, OneClickRunsOneTestAndTheButtonIgnoresClicksWhileTesting) {
  EXPECT_FALSE(named(LeakSection::kButtonName)) << "no button while not connected";
  connectStore(store);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(LeakSection::kButtonName) != nullptr; }));

  click(LeakSection::kButtonName);
  // Waits for both signs: the spinner shows that the card has redrawn, the request count that the
  // run has reached the network.
  ASSERT_TRUE(uitest::pumpUntil([&] { return spinnerShown() && fakes[0]->requestCount() == 1; }));
  EXPECT_EQ(leak->status().overallStatus(), CardLeakStatus::testing);
  auto* chip = findNamed<Gtk::Label>(overlay, LeakSection::kChipName);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->get_text(), "Testing...");

  // A press on the loading button starts nothing.
  click(LeakSection::kButtonName);
  // Gives a wrongly started second run time to show itself; without this the two counts below
  // could be read too early to prove anything.
  uitest::settle();
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(fakes[0]->requestCount(), 1u);

  // The services answer without an address: the check ends in an error.
  for (auto* f : {fakes[0].get(), fakes[1].get(), fakes[2].get(), v6.get()}) {
    // The fallback changes before the stalled requests are answered, so a request that the run
    // sends afterwards gets a 503 too instead of stalling it again.
    f->setFallback([](const test::FakeRequest&) { return test::FakeResponse{503, {}, "down"}; });
    f->answerStalled(test::FakeResponse{503, {}, "down"});
  }
  ASSERT_TRUE(uitest::pumpUntil([&] { return leak->status().overallStatus() == CardLeakStatus::error && !spinnerShown(); }));
  // The card has been redrawn since the first lookup, so the old label pointer may no longer be
  // valid.
  chip = findNamed<Gtk::Label>(overlay, LeakSection::kChipName);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->get_text(), "Couldn't complete the check. Try again.");
  for (const char* type : {"ipv4", "ipv6", "dns"}) {
    auto* status = findNamed<Gtk::Label>(overlay, std::string(LeakSection::kRowStatusPrefix) + type);
    ASSERT_TRUE(status) << type;
    EXPECT_EQ(status->get_text(), "Error") << type;
  }

  // The next click runs the next test.
  click(LeakSection::kButtonName);
  // The status is still error from the first run and would prove nothing alone; the action count
  // shows that the second click got through.
  ASSERT_TRUE(uitest::pumpUntil([&] { return actions == 2 && leak->status().overallStatus() == CardLeakStatus::error; }));
}

// Moving the card to another parent, or closing its window, keeps what it
// shows: it draws again only for a new state or another language, never from
// a service that may already be gone while its window is taken down.
TEST_F(LeakSectionTest, TheCardKeepsItsContentWhenItMovesOrItsWindowCloses) {
  auto* card = named(LeakSection::kCardName);
  ASSERT_TRUE(card);
  auto* chip = named(LeakSection::kChipName);
  ASSERT_TRUE(chip);
  // Removing a managed widget drops its parent's reference, which would destroy the card. This
  // extra one carries it over until the new parent holds its own.
  card->reference();
  page->remove(*card);
  auto* other = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  page->pack_start(*other, Gtk::PACK_SHRINK);
  other->pack_start(*card, Gtk::PACK_SHRINK);
  card->unreference();
  other->show();
  uitest::settle();
  // The same pointer, not just the same text, shows that the move caused no redraw, since a redraw
  // would have made a new chip.
  EXPECT_EQ(named(LeakSection::kChipName), chip);

  // The window goes while the service is already gone: nothing reads it.
  leak.reset();
  delete window;
  // TearDown still runs after this test, so the pointer is cleared rather than left pointing at
  // the deleted window.
  window = nullptr;
  uitest::settle();
}

// The store is never connected here: the guide opens without a VPN session.
TEST_F(LeakSectionTest, HelpOpensTheGuideAndGotItClosesIt) {
  click(LeakSection::kHelpName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return named(LeakSection::kGuideName) != nullptr; }));
  EXPECT_EQ(overlay->openModalCount(), 1u);
  auto* title = findNamed<Gtk::Label>(overlay, LeakSection::kGuideTitleName);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->get_text(), "About Leak Tests");
  for (const char* box : {"general", "ip", "dns"})
    EXPECT_TRUE(named(std::string(LeakSection::kGuideStepBoxPrefix) + box)) << box;
  EXPECT_TRUE(named(LeakSection::kGuideProTipName));

  click(LeakSection::kGuideGotItName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return overlay->openModalCount() == 0; }));
}

// ---------------------------------------------------------------------------
// The states, in every language.

LeakTestResult leakResultOf(LeakType type, CardLeakStatus status, std::vector<std::string> found = {}) {
  // Found items become DNS servers for the DNS type and IP entries for the others. An empty list
  // leaves both lists empty, as in the protected IPv6 results below. Only IPv4 entries get a
  // country, so the pictures show addresses both with and without one.
  LeakTestResult r;
  r.type = type;
  r.status = status;
  for (const auto& item : found) {
    if (type == LeakType::dns) {
      DnsInfo d;
      d.server = item;
      r.detectedDns.push_back(d);
    } else {
      IpInfo i;
      i.ip = item;
      i.type = type;
      if (type == LeakType::ipv4) i.country = "Germany";
      r.detectedIps.push_back(i);
    }
  }
  return r;
}

// One row of the screenshot table. Without a status the service keeps the one it starts with; the
// two flags come last with defaults so that most rows can leave them out.
struct LeakShotState {
  const char* name;
  bool connected;
  std::optional<LeakProtectionStatus> status;
  bool guide = false;
  bool dnsNotSetUp = false;  // the build names no DNS leak-test service
};

// Marks the VPN as connected in every case, so it suits rows whose connected flag is true.
LeakProtectionStatus leakStatusOf(LeakTestResult ipv4, LeakTestResult ipv6, LeakTestResult dns) {
  LeakProtectionStatus s = LeakProtectionStatus::initial();
  s.isVpnConnected = true;
  s.ipv4Result = std::move(ipv4);
  s.ipv6Result = std::move(ipv6);
  s.dnsResult = std::move(dns);
  return s;
}

TEST(LeakSectionScreenshots, EveryStateInEveryLanguage) {
  using T = LeakType;
  const std::vector<std::string> exit3 = {"203.0.113.9", "203.0.113.9", "203.0.113.9"};
  const LeakShotState states[] = {
      {"not_connected", false, std::nullopt},
      {"never_tested", true, std::nullopt},
      {"testing", true,
       leakStatusOf(LeakTestResult::testing(T::ipv4), LeakTestResult::testing(T::ipv6),
                    LeakTestResult::testing(T::dns))},
      {"protected", true,
       leakStatusOf(leakResultOf(T::ipv4, CardLeakStatus::protectedStatus, exit3), leakResultOf(T::ipv6, CardLeakStatus::protectedStatus),
                    leakResultOf(T::dns, CardLeakStatus::protectedStatus, {"203.0.113.1"}))},
      {"one_leak", true,
       leakStatusOf(leakResultOf(T::ipv4, CardLeakStatus::protectedStatus, exit3), leakResultOf(T::ipv6, CardLeakStatus::protectedStatus),
                    leakResultOf(T::dns, CardLeakStatus::leaking, {"203.0.113.1", "9.9.9.9"}))},
      {"three_leaks", true,
       leakStatusOf(leakResultOf(T::ipv4, CardLeakStatus::leaking, {"198.51.100.20"}),
                    leakResultOf(T::ipv6, CardLeakStatus::leaking, {"2001:db8:ffff::2"}),
                    leakResultOf(T::dns, CardLeakStatus::leaking, {"9.9.9.9", "149.112.112.112"}))},
      {"error", true,
       leakStatusOf(LeakTestResult::failed(T::ipv4, "no answer"), leakResultOf(T::ipv6, CardLeakStatus::protectedStatus),
                    leakResultOf(T::dns, CardLeakStatus::leaking, {"9.9.9.9"}))},
      {"guide", false, std::nullopt, true},
      {"dns_not_set_up", true,
       leakStatusOf(leakResultOf(T::ipv4, CardLeakStatus::protectedStatus, exit3),
                    leakResultOf(T::ipv6, CardLeakStatus::protectedStatus),
                    LeakTestResult::failed(T::dns, LeakDetectionProbe::kDnsNotSetUp)),
       false, true},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    // Replaces just the DNS list with an empty one and carries the current IPv4 and IPv6 lists
    // over. It comes before the service is made and is undone at the end of the pass.
    if (state.dnsNotSetUp)
      AppConstants::setLeakTestEndpointsForTesting(LeakTestEndpoints{
          AppConstants::leakTestEndpoints().ipv4Echo, AppConstants::leakTestEndpoints().ipv6Echo, {}});
    VpnConnectionStateStore store;
    auto leak = makeLeakService(store);
    if (state.connected) connectStore(store);
    // Puts the finished result into the service directly, so the picture needs no test run and no
    // answer from a server.
    if (state.status) leak->setStatusForTesting(*state.status);
    // Addresses are data.
    nelvo::testing::ScreenshotChecks checks;
    checks.untranslated = {"2001:db8:ffff::2"};
    auto shots = nelvo::testing::captureScreenshots(
        "vpn_status_leak_section", state.name, [&](Gtk::Widget& page) -> Gtk::Widget* {
          const AppLocalizations& l = L10nX::l10n(page);
          auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
          body->set_margin_start(16);
          body->set_margin_end(16);
          body->set_margin_top(8);
          body->set_margin_bottom(16);
          body->pack_start(*LeakSection::protectionCard(page, *leak, [] {}, store), Gtk::PACK_SHRINK);
          auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
          // With no sideways scrolling, a text too long for the page in one language affects the
          // layout instead of hiding behind a scroll bar.
          scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
          scroll->add(*body);
          PremiumSettingsScaffoldFields fields;
          fields.title = l.vpnStatus();
          fields.body = scroll;
          auto* scaffold = Gtk::manage(new PremiumSettingsScaffold(std::move(fields)));
          if (state.guide) LeakSection::showLeakTestInfoDialog(page);
          return scaffold;
        }, checks);
    // Stops here if a language is missing; the loop below would otherwise pass without having
    // checked it.
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.path);
      EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
      const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
      // Matches a whole text, so a label that merely contains the wanted words does not count.
      const auto shows = [&shot](const std::string& text) {
        return std::find(shot.texts.begin(), shot.texts.end(), text) != shot.texts.end();
      };
      // The guide row is checked for the guide's own title and button, then skips the card checks
      // that follow.
      if (state.guide) {
        EXPECT_TRUE(shows(l.aboutLeakTests()));
        EXPECT_TRUE(shows(l.gotIt()));
        continue;
      }
      EXPECT_TRUE(shows(l.privacyCheck()));
      // Comparing the two flags tests both directions: the hint must be there when not connected
      // and must be absent when connected.
      EXPECT_EQ(shows(l.privacyCheckConnectHint()), !state.connected);
      // Without a DNS service the DNS row says so, never "protected" nor a
      // failure of the run.
      EXPECT_EQ(shows(l.dnsLeakTestNotSetUp()), state.dnsNotSetUp);
    }
    AppConstants::setLeakTestEndpointsForTesting(std::nullopt);
  }
}

}  // namespace
}  // namespace nelvo
