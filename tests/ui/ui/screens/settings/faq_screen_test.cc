// The help page: fourteen rows that open and close on their own, dividers
// only between neighbours, and the way to the support desk.
#include "ui/screens/settings/faq_screen.h"

#include <gtest/gtest.h>

#include "core/services/auth/auth_state_store.h"
#include "platform/async/spawn.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/settings/support_tickets_screen.h"

namespace nelvo {
namespace {

// Pushes the FAQ page through the fixture's navigator, clicks its rows and support button through
// the window, and reads the outcome from named child widgets and expanded(). A test calls open()
// before anything else, because part() returns null until the route builder has stored the screen
// pointer. The support button is tried with a callback handed to open() and without one, when the
// page has to push the ticket route itself.
class FaqScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
  }
  // A failed ASSERT in this helper only leaves the helper; the test body still goes on.
  void open(std::function<void()> openSupport = nullptr) {
    platform::PageRoute route;
    route.settings.name = FaqScreen::kRouteName;
    route.builder = [this, openSupport](const platform::RouteSettings&) -> Gtk::Widget* {
      screen = Gtk::manage(new FaqScreen(*navigator, openSupport));
      return screen;
    };
    platform::spawn(navigator->push(std::move(route)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped(); }));
    uitest::settle();
  }
  Gtk::Widget* part(const std::string& name) { return screen ? uitest::findNamed(screen, name) : nullptr; }
  // Not owned: Gtk::manage leaves deletion to the container that takes the page in.
  FaqScreen* screen = nullptr;
};

TEST_F(FaqScreenTest, FourteenEntriesOpenAndCloseOnTheirOwn) {
  open();
  for (int i = 0; i < FaqScreen::kEntries; ++i) EXPECT_NE(part(FaqScreen::kRowPrefix + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(part(FaqScreen::kRowPrefix + std::to_string(FaqScreen::kEntries)), nullptr);
  // A group of n rows has n - 1 dividers, so 5 + 7 means groups of 6 and 8 rows, 14 in all.
  EXPECT_EQ(uitest::countNamed(screen, FaqScreen::kDividerName), 5 + 7);  // between neighbours only
  for (int i = 0; i < FaqScreen::kEntries; ++i) EXPECT_FALSE(screen->expanded(i));

  uitest::clickThroughServer(*part(std::string(FaqScreen::kRowPrefix) + "1"), *window);
  // The click lands at a position in the window, so row 9 has to be scrolled into view and settled
  // first.
  uitest::scrollIntoView(*part(std::string(FaqScreen::kRowPrefix) + "9"));
  uitest::settle();
  uitest::clickThroughServer(*part(std::string(FaqScreen::kRowPrefix) + "9"), *window);
  EXPECT_TRUE(screen->expanded(1));
  EXPECT_TRUE(screen->expanded(9));
  auto* answer = dynamic_cast<Gtk::Label*>(part(std::string(FaqScreen::kAnswerPrefix) + "1"));
  ASSERT_NE(answer, nullptr);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(answer->get_text().raw().rfind("Your tunnel is encrypted", 0), 0u);
  EXPECT_NE(part(std::string(FaqScreen::kAnswerPrefix) + "9"), nullptr);

  screen->toggle(1);
  EXPECT_FALSE(screen->expanded(1));
  EXPECT_TRUE(screen->expanded(9));
  EXPECT_EQ(part(std::string(FaqScreen::kAnswerPrefix) + "1"), nullptr);
}

TEST_F(FaqScreenTest, ContactOpensTheTicketList) {
  int opened = 0;
  open([&] { ++opened; });
  uitest::scrollIntoView(*part(FaqScreen::kContactButtonName));
  uitest::settle();
  uitest::clickThroughServer(*part(FaqScreen::kContactButtonName), *window);
  EXPECT_EQ(opened, 1);
}

TEST_F(FaqScreenTest, ContactPushesTheSupportRoute) {
  env.services().authState().commitAccount(false);
  open();
  uitest::scrollIntoView(*part(FaqScreen::kContactButtonName));
  uitest::settle();
  uitest::clickThroughServer(*part(FaqScreen::kContactButtonName), *window);
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->currentRouteName() == SupportTicketsScreen::kRouteName; }));
}

}  // namespace
}  // namespace nelvo
