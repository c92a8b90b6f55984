// The in-app link router on a real navigator: which page each link opens,
// the target it reports, the ticket numbers it accepts and the links that
// only go home (or do nothing at all).
#include "core/services/notifications/push_deep_link_handler.h"

#include <gtest/gtest.h>

#include "core/services/notifications/promotional_push_handler.h"
#include "platform/async/spawn.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"

namespace nelvo {
namespace {

using LinkRouter = PushDeepLinkHandler;

// A coroutine with parameters and not a capturing lambda: the ticket is moved into the coroutine's
// own frame and stays valid however late the task runs. The vector behind the pointer must outlive
// the task.
platform::Task<void> routerRecordTicket(std::vector<std::string>* opened, std::string ticket) {
  opened->push_back(std::move(ticket));
  co_return;
}

// The page's name lets it be told apart in the widget tree; Gtk::manage leaves its lifetime to the
// container that takes it.
Gtk::Widget* routerStandIn(const char* name) {
  auto* page = Gtk::manage(new Gtk::Label(name));
  page->set_name(name);
  page->get_style_context()->add_class("nelvo-page");
  page->show();
  return page;
}

// Runs the router against the real navigator, with simple labels as pages and with hooks that
// write each ticket, target and campaign into a vector.
class PushDeepLinkHandlerTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    auto& d = env.services().deepLinks;
    d.settingsPage = [] { return routerStandIn("settings_page"); };
    d.notificationsPage = [] { return routerStandIn("notifications_page"); };
    d.openTicket = [this](std::string ticket) { return routerRecordTicket(&tickets, std::move(ticket)); };
    d.reportDeepLinkOpen = [this](const std::string& target) { targets.push_back(target); };
    // A missing correlation is recorded as "-", so campaign 5 without one reads "5/-" and differs
    // from an empty value.
    d.reportCampaignOpen = [this](const std::string& campaign, const std::optional<std::string>& correlation) {
      campaigns.push_back(campaign + "/" + correlation.value_or("-"));
    };
  }
  // Puts a page other than the first on top, so that "went home" and "did nothing" end on
  // different routes. Going back to the first page beforehand keeps the stack from growing from
  // case to case.
  void startOnOtherPage() {
    navigator->popUntilFirst();
    platform::spawn(navigator->pushNamed("other"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == "other"; }));
  }

  std::vector<std::string> tickets;
  std::vector<std::string> targets;
  std::vector<std::string> campaigns;
};

TEST_F(PushDeepLinkHandlerTest, RouterTable) {
  // A missing target or ticket means that the hook must not be called at all.
  struct LinkCase {
    const char* link;
    std::string route;  // the page on top afterwards
    std::optional<std::string> target;
    std::optional<std::string> ticket;
  };
  // A target is reported even when the link only leads home, as for an unknown page or a foreign
  // scheme; a link with a broken host or a control character reports none. The encoded ticket
  // number decodes to ".." and is refused, so that case goes home too. An accepted ticket leaves
  // "other" on top because the hook only records it. The blank link is the one that neither moves
  // nor reports.
  const std::vector<LinkCase> cases = {
      {"nelvo://settings", "settings", "settings", std::nullopt},
      {"nelvo://SETTINGS", "settings", "settings", std::nullopt},
      {"nelvo:/settings", "settings", "settings", std::nullopt},
      {" nelvo://notifications?from=promo ", "notifications", "notifications", std::nullopt},
      {"notifications", "notifications", "notifications", std::nullopt},
      {"nelvo://support_ticket/1042", "other", "support_ticket", std::string("1042")},
      {"nelvo://support_tickets?ticket_id=77", "other", "support_tickets", std::string("77")},
      {"nelvo://support_ticket/%2E%2E", "home", "support_ticket", std::nullopt},
      {"nelvo://promo-hub/spring", "home", "promo-hub", std::nullopt},
      {"javascript:alert(document.cookie)", "home", "alert(document.cookie)", std::nullopt},
      {"file:///etc/passwd", "home", "etc/passwd", std::nullopt},
      {"http://evil.example/settings", "home", "evil.example", std::nullopt},
      {"nelvo://[settings", "home", std::nullopt, std::nullopt},
      {"nelvo://sett\x01ings", "home", std::nullopt, std::nullopt},
      {"nelvo://notifications\x7f", "home", std::nullopt, std::nullopt},
      {"   ", "other", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    startOnOtherPage();
    targets.clear();
    tickets.clear();
    LinkRouter::handleFromPushData({{"deep_link", c.link}, {"type", "promotional"}});
    // For the cases that expect "other" this holds at once, so the route is checked again after
    // settling to catch a navigation that comes late.
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == c.route; }))
        << navigator->currentRouteName();
    uitest::settle();
    EXPECT_EQ(navigator->currentRouteName(), c.route);
    // Comparing whole vectors also catches a target that is reported twice.
    EXPECT_EQ(targets, c.target ? std::vector<std::string>{*c.target} : std::vector<std::string>{});
    EXPECT_EQ(tickets, c.ticket ? std::vector<std::string>{*c.ticket} : std::vector<std::string>{});
  }
}

TEST_F(PushDeepLinkHandlerTest, TheCampaignIsReportedAndGoingHomeFromTheFirstPageChangesNothing) {
  // The campaign id is trimmed, " 12 " becoming "12", and the empty link opens nothing.
  LinkRouter::handleFromPushData({{"campaign_id", " 12 "}, {"correlation_id", "c-9"}, {"deep_link", ""}});
  // A blank campaign id is not reported, but the link beside it still opens.
  LinkRouter::handleFromPushData({{"campaign_id", "  "}, {"deep_link", "nelvo://settings"}});
  // Checked before the loop runs: the campaign is reported within the call, not by a later task.
  EXPECT_EQ(campaigns, (std::vector<std::string>{"12/c-9"}));
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == "settings"; }));
  navigator->popUntilFirst();
  uitest::settle();
  // With only the first page on the stack, going home must neither remove it nor push a second
  // "home".
  LinkRouter::goHome();
  uitest::settle();
  EXPECT_EQ(navigator->routeNames(), std::vector<std::string>{"home"});
}

TEST_F(PushDeepLinkHandlerTest, APromotionalTapOpensItsLinkAndOnlyValidPayloadsCount) {
  // The tap handler keeps its state in statics, so whatever an earlier test left is cleared first.
  PromotionalPushHandler::resetForTesting();
  // An empty body makes the payload invalid although its type and title are present.
  PromotionalPushHandler::handleNotificationTap(R"({"type":"promotional","title":"t","body":""})");
  PromotionalPushHandler::handleNotificationTap("not json");
  uitest::settle();
  EXPECT_EQ(navigator->currentRouteName(), "home");
  EXPECT_TRUE(targets.empty());
  PromotionalPushHandler::handleNotificationTap(
      R"({"type":"promotional","title":"Sale","body":"Half off","campaign_id":"5","deep_link":"nelvo://notifications"})");
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == "notifications"; }));
  EXPECT_EQ(campaigns, (std::vector<std::string>{"5/-"}));
  // Once the link has been opened no payload may stay pending, or it could be handled a second
  // time.
  EXPECT_FALSE(PromotionalPushHandler::pendingPayload());
}

}  // namespace
}  // namespace nelvo
