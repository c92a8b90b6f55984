// The ticket list row and the thread bubble in a real window.
#include <gtest/gtest.h>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/support_ticket_list_tile.h"
#include "ui/widgets/support_ticket_message_bubble.h"
#include "ui/widgets/support_ticket_status_badge.h"

namespace nelvo {
namespace {

using Tile = SupportTicketListTile;
using Bubble = SupportTicketMessageBubble;

SupportTicketSummary summary(const nlohmann::json& json) { return SupportTicketSummary::fromJson(json); }

// The body carries a line break on purpose: the preview in the list shows it as a space, and the
// bubble in the thread shows the body as written. The ticket list's screenshot test below holds
// the flattened copy as a literal of its own, so a change of wording here has to be made there as
// well.
const std::string kLongBody =
    "The app connects, then drops after a minute.\nI tried three servers in Germany and two in France.\n"
    "Logs are attached below, together with the exact times of each drop and the error I saw.";

class SupportTicketViewsTest : public uitest::RootOverlayFixture {
 protected:
  // Takes the overlay out of the root box and puts a plain column in its place, so what a test
  // packs gets the window's width with no page or route around it. Call it once in a test: after
  // the first call the overlay is no longer a child of the root box. The theme and catalogue stay
  // in reach, since both were attached to the root box itself.
  Gtk::Box* page() {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    root->remove(*overlay);
    root->pack_start(*box, true, true);
    box->show();
    return box;
  }
};

// The ticket is built to hit the fallbacks: a subject of three spaces gives way to the generic
// title, and the status "on hold", spelt with a space, still finds its badge text.
TEST_F(SupportTicketViewsTest, ATapAnywhereOnTheTileRunsItsActionAndThePreviewKeepsToTwoLines) {
  const AppLocalizations& l = AppLocalizations::forLocale("en");
  int taps = 0;
  auto* tile = Gtk::manage(new Tile(summary({{"ticket_number", "T-1001"},
                                              {"subject", "   "},
                                              {"status", "on hold"},
                                              {"last_message", {{"body", kLongBody}}}}),
                                     l, [&] { ++taps; }));
  auto* box = page();
  box->pack_start(*tile, Gtk::PACK_SHRINK);
  uitest::settle();
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(tile, Tile::kSubjectName)->get_text(), "Support ticket");
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(tile, SupportTicketStatusBadge::kLabelName)->get_text(), "On Hold");
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(tile, Tile::kNumberName)->get_text(), "T-1001");
  EXPECT_EQ(uitest::findNamed(tile, Tile::kMetaName), nullptr);  // no time known
  auto* preview = uitest::findNamed<Gtk::Label>(tile, Tile::kPreviewName);
  ASSERT_TRUE(preview);
  // The line count is that of the laid-out label, so it holds only after settle() has given the
  // tile its width. The body already has two lines by its own line break, and the ellipsis shows
  // that more text was cut.
  EXPECT_EQ(preview->get_layout()->get_line_count(), 2);
  EXPECT_TRUE(preview->get_layout()->is_ellipsized());

  // The first click lands on a label inside the tile, the second on the tap area itself. A total
  // of exactly 2 shows both that the label does not swallow its click and that one click does not
  // run the action twice.
  uitest::clickThroughServer(*uitest::findNamed(tile, Tile::kSubjectName), *window);
  uitest::clickThroughServer(*uitest::findNamed(tile, Tile::kTapName), *window);
  EXPECT_EQ(taps, 2);

  // Without a last message there is no preview line.
  auto* bare = Gtk::manage(new Tile(summary({{"subject", "Billing"}}), l, nullptr));
  // The second tile also passes a null action, so building and showing a tile without one is
  // covered here; it is not clicked.
  box->pack_start(*bare, Gtk::PACK_SHRINK);
  uitest::settle();
  EXPECT_EQ(uitest::findNamed(bare, Tile::kPreviewName), nullptr);
}

TEST_F(SupportTicketViewsTest, BubblesStayWithinTheirShareOfTheWindowOnTheirAuthorsSide) {
  auto* box = page();
  // The body is repeated so that its natural width is well past the share a bubble may take; a
  // short text would stay under the limit whether or not the limit worked.
  auto* staff = Gtk::manage(new Bubble(SupportTicketMessage::fromJson(
                                           {{"body", kLongBody + " " + kLongBody}, {"is_staff", true},
                                            {"created_at", "2030-02-03T14:05:00Z"}}),
                                       "Nelvo support"));
  // This message has neither a staff flag nor a time, so it stands for the user's own side and for
  // a bubble without a time line.
  auto* mine = Gtk::manage(new Bubble(SupportTicketMessage::fromJson({{"body", "Thanks!"}}), "You"));
  box->pack_start(*staff, Gtk::PACK_SHRINK);
  box->pack_start(*mine, Gtk::PACK_SHRINK);
  uitest::settle();
  const int windowWidth = window->get_allocated_width();
  for (auto* bubble : {staff, mine}) {
    auto* entry = uitest::findNamed(bubble, Bubble::kEntryName);
    ASSERT_TRUE(entry);
    // The cast drops the fraction of a pixel, so the limit is rounded down: a share of 300.8 px
    // would allow an entry of 300 px and no more.
    EXPECT_LE(entry->get_allocated_width(), static_cast<int>(windowWidth * Bubble::kMaxWidthFraction));
  }
  // Both positions are taken in window coordinates, so the two bubbles can be compared with the
  // window's edges whatever boxes lie between. The y value is needed by the call and not looked
  // at.
  int staffX = 0, mineX = 0, y = 0;
  uitest::findNamed(staff, Bubble::kBubbleName)->translate_coordinates(*window, 0, 0, staffX, y);
  auto* mineBubble = uitest::findNamed(mine, Bubble::kBubbleName);
  mineBubble->translate_coordinates(*window, 0, 0, mineX, y);
  EXPECT_LT(staffX, 20);
  // The right edge is the left edge plus the bubble's own width. In a window 400 px wide, a bubble
  // 80 px wide at x = 310 ends at 390 and passes, as that is past 380; the same bubble at x = 10
  // ends at 90 and fails.
  EXPECT_GT(mineX + mineBubble->get_allocated_width(), windowWidth - 20);
  // The long staff text wraps instead of widening the entry.
  EXPECT_GT(uitest::findNamed<Gtk::Label>(staff, Bubble::kBodyName)->get_layout()->get_line_count(), 2);
  EXPECT_TRUE(uitest::findNamed(staff, Bubble::kTimeName));
  EXPECT_EQ(uitest::findNamed(mine, Bubble::kTimeName), nullptr);
}

// Sets the page margins on the column, shows it with its children and hands the same widget back
// for the capture. No scrolling container is made, so the content has to fit the picture by
// itself.
Gtk::Widget* scrolled(Gtk::Box* column) {
  column->set_margin_top(16);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->show_all();
  return column;
}

TEST(SupportTicketViewsScreenshots, TicketListAndThread) {
  test::AppTestEnv env;
  // The tickets' own words, as their writers sent them.
  testing::ScreenshotChecks data;
  // These texts are data, the same in each language, and are listed so that the check for
  // untranslated words passes over them. An entry stands for a whole label text, which is why the
  // long body appears twice: with its line break for the bubble and flattened for the preview.
  data.untranslated = {"T-2041", "T-1977", "T-1802", "Connection drops after a minute", "Refund for the yearly plan",
                       "Login with Google", "Could you send the invoice number?", "Glad it works now!", kLongBody,
                       // The list's preview: the body on one line.
                       "The app connects, then drops after a minute. I tried three servers in Germany and two in "
                       "France. Logs are attached below, together with the exact times of each drop and the error I saw.",
                       "Thanks for the details. Which version of the app do you use?",
                       "Please update to 1.5.0; the drop is fixed there."};
  auto list = testing::captureScreenshots("support_ticket_views", "ticket_list", [](Gtk::Widget& page) -> Gtk::Widget* {
    // The words come from the catalogue attached to the page being captured, so the same builder
    // serves each language the harness goes through.
    const AppLocalizations& l = *L10nX::maybeL10n(page);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    // The rows differ in what they leave out and in which time they carry: two have updated_at,
    // one closed_at and one created_at alone. The last has an empty subject, no number and no
    // message, so it shows the tile at its barest.
    for (const nlohmann::json& t : {
             nlohmann::json{{"ticket_number", "T-2041"}, {"subject", "Connection drops after a minute"},
                            {"status", "in-progress"}, {"updated_at", "2030-02-03T14:05:00Z"},
                            {"last_message", {{"body", kLongBody}}}},
             nlohmann::json{{"ticket_number", "T-1977"}, {"subject", "Refund for the yearly plan"}, {"status", "open"},
                            {"updated_at", "2030-01-28T09:12:00Z"},
                            {"last_message", {{"body", "Could you send the invoice number?"}, {"is_staff", true}}}},
             nlohmann::json{{"ticket_number", "T-1802"}, {"subject", "Login with Google"}, {"status", "resolved"},
                            {"closed_at", "2030-01-10T18:40:00Z"},
                            {"last_message", {{"body", "Glad it works now!"}, {"is_staff", true}}}},
             nlohmann::json{{"subject", ""}, {"status", "on hold"}, {"created_at", "2030-01-02T08:00:00Z"}},
         })
      column->pack_start(*Gtk::manage(new SupportTicketListTile(summary(t), l, [] {})), Gtk::PACK_SHRINK);
    return scrolled(column);
  }, data);
  auto thread = testing::captureScreenshots("support_ticket_views", "thread", [](Gtk::Widget& page) -> Gtk::Widget* {
    const AppLocalizations& l = *L10nX::maybeL10n(page);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    // The replies alternate between user and staff, so both sides and both colours of bubble stand
    // in one picture. The last one has no created_at and shows a bubble without a time among
    // others that have one.
    for (const nlohmann::json& m : {
             nlohmann::json{{"body", kLongBody}, {"created_at", "2030-02-03T14:05:00Z"}},
             nlohmann::json{{"body", "Thanks for the details. Which version of the app do you use?"},
                            {"is_staff", true}, {"created_at", "2030-02-03T15:20:00Z"}},
             nlohmann::json{{"body", "1.4.2"}, {"created_at", "2030-02-03T15:31:00Z"}},
             nlohmann::json{{"body", "Please update to 1.5.0; the drop is fixed there."}, {"is_staff", true}},
         }) {
      auto message = SupportTicketMessage::fromJson(m);
      // The author's name is picked from the parsed flag, not from the JSON, so a message without
      // is_staff gets the name of the user's side.
      column->pack_start(*Gtk::manage(new Bubble(message, message.isStaff ? l.supportStaffReply() : l.supportYou())),
                         Gtk::PACK_SHRINK);
    }
    return scrolled(column);
  }, data);
  // Every status pill the service's words give, one under the other.
  auto badges = testing::captureScreenshots("support_ticket_views", "status_badges", [](Gtk::Widget& page) -> Gtk::Widget* {
    const AppLocalizations& l = *L10nX::maybeL10n(page);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    // The spellings are mixed, with underscores in two and a space in "on hold"; the list above
    // also sends "in-progress" with a hyphen. The badge has to cope with all three separators.
    for (const char* status : {"open", "in_progress", "awaiting_response", "on hold", "resolved", "closed"}) {
      auto* badge = Gtk::manage(new SupportTicketStatusBadge(status, l));
      // Without this the vertical box would stretch each badge to the full width of the column,
      // and the picture would not show the pill's own size.
      badge->set_halign(Gtk::ALIGN_CENTER);
      column->pack_start(*badge, Gtk::PACK_SHRINK);
    }
    // On the card the tiles draw them on.
    auto* card = Gtk::manage(new SettingsPanel(column, 16));
    card->set_margin_top(16);
    card->set_margin_start(16);
    card->set_margin_end(16);
    // Keeps the card as high as its badges; the default alignment would let it fill the page.
    card->set_valign(Gtk::ALIGN_START);
    card->show_all();
    return card;
  });
  // Nothing on the badge card may be cut, so here an ellipsized label counts as a failure, unlike
  // in the list and the thread below.
  for (const auto& shot : badges) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  for (const auto* shots : {&list, &thread})
    for (const auto& shot : *shots) {
      // The preview is cut on purpose.
      for (const auto& problem : shot.problems)
        EXPECT_NE(problem.find("ellipsized"), std::string::npos) << shot.path << ": " << problem;
    }
}

}  // namespace
}  // namespace nelvo
