/*
 * Checks the building blocks of the settings pages in a real window: rows, sections, toggle rows,
 * switches, buttons and the page scaffold. Tests build a widget, place it, click it through the X
 * server and then look up its named parts to see which exist, where they lie and what they show.
 * The scaffold tests put a navigator in the window instead and open the settings page on top of a
 * home page, since going back needs a page beneath. The gallery at the end builds whole pages and
 * checks their pictures for size, title and leftover English.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/ui/navigator.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {
using uitest::findNamed;

namespace {

using Tokens = PremiumUiTokens;

// Every widget named `name` under `root`.
void collectNamed(Gtk::Widget& root, const std::string& name, std::vector<Gtk::Widget*>& out) {
  // The root itself counts as a match, and a match does not end the walk, so named widgets nested
  // in one another are found as well.
  if (root.get_name() == name) out.push_back(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children()) collectNamed(*child, name, out);
}
// Returns the matches in tree order, so the first divider found is the one between the first two
// rows.
std::vector<Gtk::Widget*> allNamed(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> out;
  collectNamed(root, name, out);
  return out;
}

// Shared by the widget tests and, as a base, by the scaffold tests. The window takes a single
// child, so a test that places several times has to renew the window in between.
class SettingsKitTest : public uitest::WindowFixture {
 protected:
  // Shows `content` at the top of the window, on the brand-blue page.
  void place(Gtk::Widget* content) {
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Packed without centring, the content takes the full width of the page. The click fractions
    // and the full width check of the primary button build on that.
    page->pack_start(*content, Gtk::PACK_SHRINK);
    window->add(*page);
    showWindow();
  }
  // A click through the X server at (fx, fy), fractions of `widget`'s size.
  void clickAt(Gtk::Widget& widget, double fx, double fy) {
    int x = 0, y = 0;
    // Turns the fraction into a point in window coordinates. On a row 400 px wide, 0.04 is 16 px
    // from its left edge.
    widget.translate_coordinates(*window, static_cast<int>(widget.get_allocated_width() * fx),
                                 static_cast<int>(widget.get_allocated_height() * fy), x, y);
    uitest::clickWindowAt(*window, x, y);
  }
  void click(Gtk::Widget* widget) {
    // A failed ASSERT leaves this helper only, and the calling test goes on. Not being mapped
    // counts as a failure, because a hidden widget cannot be clicked.
    ASSERT_TRUE(widget && widget->get_mapped());
    uitest::clickThroughServer(*widget, *window);
  }
};

TEST_F(SettingsKitTest, ARowWithATapActionRunsItFromAnywhereOnTheRow) {
  struct Case {
    const char* label;
    bool action;
    bool trailing;
    bool chevron;  // shown
  };
  // The chevron needs both a tap action and a free trailing place: a trailing view takes its
  // place, and without an action there is nothing to point to.
  const Case cases[] = {
      {"tap action, no trailing view", true, false, true},
      {"tap action and trailing view", true, true, false},
      {"no tap action", false, false, false},
      {"no tap action, trailing view", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework prepares the window once per test, not per case. Ending and starting the
    // fixture by hand gives each case an empty window.
    TearDown();
    SetUp();
    int taps = 0;
    SettingsRowFields fields{.icon = "language", .title = "Language", .subtitle = "English"};
    // Without an action the callback stays empty, and that is how the row learns that it cannot be
    // tapped.
    if (c.action) fields.onTap = [&taps] { ++taps; };
    Gtk::Label* trailing = nullptr;
    if (c.trailing) {
      trailing = Gtk::manage(new Gtk::Label("EN"));
      fields.trailing = trailing;
    }
    auto* row = Gtk::manage(new SettingsRow(std::move(fields)));
    place(row);
    // An absent chevron must be missing from the tree altogether, not merely hidden.
    EXPECT_EQ(findNamed(row, SettingsRow::kChevronName) != nullptr, c.chevron);
    if (trailing) { EXPECT_TRUE(trailing->get_mapped()); }

    // The badge end, the middle, the far end (over the chevron or the
    // trailing view) and near the bottom edge.
    const std::pair<double, double> points[] = {{0.04, 0.5}, {0.5, 0.5}, {0.95, 0.5}, {0.3, 0.9}};
    for (auto [fx, fy] : points) clickAt(*row, fx, fy);
    // The trailing label is clicked on its own too: it must pass the click on to the row instead
    // of swallowing it.
    if (trailing) click(trailing);
    // Four points, plus one for the trailing view, so a tappable row with a label must report
    // exactly 5 taps. A click counted twice would fail as surely as a lost one.
    const int clicks = std::size(points) + (trailing ? 1 : 0);
    EXPECT_EQ(taps, c.action ? clicks : 0);
  }
}

TEST_F(SettingsKitTest, ARowShowsTheSubtitleViewInsteadOfTheTextAndAlignsAtTheTopWithOne) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* view = Gtk::manage(new Gtk::Label("view"));
  // Gets a subtitle text and a subtitle view at once, to show which of them wins.
  auto* withView = Gtk::manage(new SettingsRow({.icon = "info", .title = "T", .subtitle = "text", .subtitleView = view}));
  auto* plain = Gtk::manage(new SettingsRow({.icon = "info", .title = "T"}));
  // A leading view replaces the badge.
  auto* flag = Gtk::manage(new Gtk::Label("flag"));
  auto* led = Gtk::manage(new SettingsRow({.icon = "info", .title = "T", .leading = flag}));
  for (auto* row : {withView, plain, led}) column->pack_start(*row, Gtk::PACK_SHRINK);
  place(column);
  EXPECT_TRUE(view->get_mapped());
  // The text label must not be built at all when a view stands in for it.
  EXPECT_EQ(findNamed(withView, SettingsRow::kSubtitleName), nullptr);
  auto* topBadge = findNamed(withView, SettingsIconBadge::kName);
  auto* centredBadge = findNamed(plain, SettingsIconBadge::kName);
  ASSERT_TRUE(topBadge && centredBadge);
  // With a view below the title the row can grow tall, and the badge stays up beside the title;
  // the plain row keeps it in the middle.
  EXPECT_EQ(topBadge->get_valign(), Gtk::ALIGN_START);
  EXPECT_EQ(centredBadge->get_valign(), Gtk::ALIGN_CENTER);
  // An icon is given here as well, yet the leading view takes over and no badge is made from it.
  EXPECT_EQ(findNamed(led, SettingsIconBadge::kName), nullptr);
  EXPECT_TRUE(flag->get_mapped());
}

TEST_F(SettingsKitTest, ASectionPutsDividersOnlyBetweenRowsStartingUnderTheTexts) {
  // Covers no row, a single row and several: 0, 0 and 2 dividers.
  for (int count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    TearDown();
    SetUp();
    std::vector<Gtk::Widget*> rows;
    for (int i = 0; i < count; ++i) rows.push_back(Gtk::manage(new SettingsRow({.icon = "info", .title = "Row"})));
    auto* section = Gtk::manage(new SettingsSection("Caption", rows));
    place(section);
    const auto dividers = allNamed(*section, SettingsDivider::kName);
    // The max keeps an empty section at 0, where count - 1 would ask for -1.
    EXPECT_EQ(static_cast<int>(dividers.size()), std::max(0, count - 1));
    auto* rowsBox = findNamed<Gtk::Box>(section, SettingsSection::kRowsName);
    ASSERT_TRUE(rowsBox);
    const auto children = rowsBox->get_children();
    // Rows and the dividers between them: 3 rows give 5 children, 1 row gives 1 and no rows give
    // 0.
    ASSERT_EQ(static_cast<int>(children.size()), std::max(0, 2 * count - 1));
    // Rows stand at the even places and dividers at the odd ones. Together with the count this
    // rules out a divider at either end.
    for (std::size_t i = 0; i < children.size(); ++i)
      EXPECT_EQ(children[i]->get_name(), i % 2 ? SettingsDivider::kName : SettingsRow::kName) << i;
    if (count == 3) {
      // Positions are compared in window coordinates, because the divider, the title and the badge
      // sit in different parents. The y value is filled in but not used.
      int dividerX = 0, titleX = 0, badgeX = 0, y = 0;
      dividers[0]->translate_coordinates(*window, 0, 0, dividerX, y);
      findNamed(rows[1], SettingsRow::kTitleName)->translate_coordinates(*window, 0, 0, titleX, y);
      findNamed(rows[1], SettingsIconBadge::kName)->translate_coordinates(*window, 0, 0, badgeX, y);
      // The line has to begin to the right of the badge's left edge, and within 2 px of the title.
      EXPECT_GT(dividerX, badgeX);
      EXPECT_NEAR(dividerX, titleX, 2) << "the line starts under the texts";
    }
  }
}

TEST_F(SettingsKitTest, TheExpandableToggleRowsLinkFlipsTheDetailsAndTheirTexts) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  std::vector<bool> changes;
  auto* expandable = Gtk::manage(new SettingsToggleRow({.icon = "shield",
                                                        .title = "Title",
                                                        .subtitle = "Sub",
                                                        .value = true,
                                                        .onChanged = [&](bool v) { changes.push_back(v); },
                                                        .expandable = true,
                                                        .details = "The details."}));
  // Asks for the expandable form but has no details to show, so it must fall back to a plain
  // toggle row without a link.
  auto* noDetails = Gtk::manage(new SettingsToggleRow({.icon = "shield", .title = "T", .subtitle = "S", .expandable = true}));
  column->pack_start(*expandable, Gtk::PACK_SHRINK);
  column->pack_start(*noDetails, Gtk::PACK_SHRINK);
  // Attached to the column so that both rows below it find German. The link texts are compared
  // with that language further down.
  L10nX::attach(*column, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("de")));
  place(column);

  EXPECT_FALSE(noDetails->expandableForm());
  EXPECT_EQ(findNamed(noDetails, SettingsToggleRow::kLinkName), nullptr);

  auto* link = findNamed(expandable, SettingsToggleRow::kLinkName);
  auto* text = findNamed<Gtk::Label>(expandable, SettingsToggleRow::kLinkTextName);
  auto* details = findNamed<Gtk::Revealer>(expandable, SettingsToggleRow::kDetailsName);
  // The steps below use these three pointers, so a missing part has to end the test here.
  ASSERT_TRUE(link && text && details);
  const auto& de = AppLocalizations::forLocale("de");
  EXPECT_EQ(details->get_transition_duration(), 200u);
  EXPECT_EQ(details->get_transition_type(), Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  // The first step is the state as built, checked without a click; the next two open the details
  // and close them again.
  const struct {
    bool expanded;
    std::string link;
  } steps[] = {{false, de.learnMore()}, {true, de.hideDetails()}, {false, de.learnMore()}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) click(link);
    EXPECT_EQ(expandable->expanded(), steps[i].expanded);
    EXPECT_EQ(text->get_text(), steps[i].link);
    // This is the target, which changes with the click itself. Whether the child is really
    // revealed follows only when the fade is over, and that is waited for next.
    EXPECT_EQ(details->get_reveal_child(), steps[i].expanded);
    // Collapsed, the details take no room once they have faded out.
    uitest::pumpUntil([&] { return details->get_child_revealed() == steps[i].expanded; }, 30000);
    uitest::settle();
    // Mapped only while open. Details that stayed mapped after closing would go on taking up
    // height in the row.
    EXPECT_EQ(details->get_mapped(), steps[i].expanded);
    if (steps[i].expanded) { EXPECT_GT(details->get_allocated_height(), 20); }
  }
  // Only the switch reacts: a click on the texts changes nothing.
  click(findNamed(expandable, SettingsRow::kTitleName));
  // The row title is no tap target here, unlike in a plain row with an action.
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(expandable->expanded());
  click(findNamed(expandable, PremiumSettingsSwitch::kName));
  // The row started with true, so one click on the switch reports false, and reports it once.
  EXPECT_EQ(changes, std::vector<bool>{false});
}

TEST_F(SettingsKitTest, ASwitchWithoutAChangeActionIsDisabledAndBuildingItIsNoChange) {
  std::vector<bool> changes;
  // Starts as on, with a recorder for changes. Setting the starting value must not reach that
  // recorder.
  auto* on = Gtk::manage(new PremiumSettingsSwitch(true, [&](bool v) { changes.push_back(v); }));
  auto* fixed = Gtk::manage(new PremiumSettingsSwitch(true, nullptr));
  auto* line = Gtk::manage(new Gtk::Box());
  line->pack_start(*on, Gtk::PACK_SHRINK);
  line->pack_start(*fixed, Gtk::PACK_SHRINK);
  place(line);
  EXPECT_TRUE(changes.empty());
  // A missing handler is what disables the switch; there is no separate flag for it.
  EXPECT_FALSE(fixed->enabled());
  // The click arrives on a disabled switch, which must keep its value.
  click(fixed);
  EXPECT_TRUE(fixed->value());
  // Two clicks go from true to false and back, so the recorder holds false and then true, and the
  // switch ends where it began.
  click(on);
  click(on);
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
  EXPECT_TRUE(on->value());
}

using uitest::drawnPixel;

TEST_F(SettingsKitTest, TheSwitchDrawsAYellowThumbOnBlueWhenOnAndGreyOnDarkWhenOff) {
  auto* on = Gtk::manage(new PremiumSettingsSwitch(true, [](bool) {}));
  auto* off = Gtk::manage(new PremiumSettingsSwitch(false, [](bool) {}));
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  line->pack_start(*on, Gtk::PACK_SHRINK);
  line->pack_start(*off, Gtk::PACK_SHRINK);
  place(line);
  const int w = PremiumSettingsSwitch::kWidth, h = PremiumSettingsSwitch::kHeight;
  // The widget may be given more room than the drawn switch needs. These offsets find the drawing,
  // which sits in the middle of the allocation.
  const int x0 = (on->get_allocated_width() - w) / 2, y0 = (on->get_allocated_height() - h) / 2;
  // The round thumb is as wide as the switch is high, so its centre lies half a height from the
  // end it rests at. The same point at the other end shows bare track.
  const int thumbEnd = x0 + w - h / 2, thumbStart = x0 + h / 2, mid = y0 + h / 2;
  // Each switch is read at both ends: one gives the thumb's colour, the other the track's.
  EXPECT_EQ(drawnPixel(*on, thumbEnd, mid), Tokens::kBrandYellow.argb);
  EXPECT_EQ(drawnPixel(*on, thumbStart, mid), Tokens::kBrandBlue.argb);
  EXPECT_EQ(drawnPixel(*off, thumbStart, mid), PremiumSettingsSwitch::kOffThumb.argb);
  EXPECT_EQ(drawnPixel(*off, thumbEnd, mid), PremiumSettingsSwitch::kOffTrack.argb);
  // A tap moves the thumb.
  click(off);
  // The far end showed the dark track before the tap. Yellow there means that the thumb has
  // crossed over and taken the colour of a switch that is on.
  EXPECT_EQ(drawnPixel(*off, thumbEnd, mid), Tokens::kBrandYellow.argb);
}

TEST_F(SettingsKitTest, APrimaryButtonRunsOnlyWithAnActionAndNotWhileLoading) {
  struct Case {
    const char* label;
    bool action;
    bool loading;
    bool runs;
    bool fullFace;  // not dimmed: loading keeps the yellow face
  };
  // The loading case keeps its action and its full face but must not run, so looking enabled and
  // reacting to a press are two separate things.
  const Case cases[] = {
      {"action", true, false, true, true},
      {"action, loading", true, true, false, true},
      {"no action", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    int pressed = 0;
    SettingsPrimaryButtonFields fields{.label = "Save choices", .icon = "check", .loading = c.loading};
    if (c.action) fields.onPressed = [&pressed] { ++pressed; };
    auto* button = Gtk::manage(new SettingsPrimaryButton(std::move(fields)));
    place(button);
    // Pressed twice, so that a button which works once and then goes dead is noticed as well.
    click(button);
    click(button);
    EXPECT_EQ(pressed, c.runs ? 2 : 0);
    // Enabled follows the presence of an action alone. It stays true while loading, although the
    // clicks above did nothing.
    EXPECT_EQ(button->enabled(), c.fullFace);
    // The spinner and the icon exclude each other, while the label stays in both states.
    EXPECT_EQ(findNamed(button, SettingsPrimaryButton::kSpinnerName) != nullptr, c.loading);
    EXPECT_EQ(findNamed(button, SettingsPrimaryButton::kIconName) != nullptr, !c.loading);
    auto* label = findNamed<Gtk::Label>(button, SettingsPrimaryButton::kLabelName);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->get_text(), "Save choices");
    EXPECT_EQ(button->get_allocated_width(), window->get_allocated_width()) << "full width";
  }
}

TEST_F(SettingsKitTest, OutlinedAndDestructiveButtonsRunTheirActionAndHaveACompactForm) {
  int outlined = 0, destructive = 0;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto* a = Gtk::manage(new SettingsOutlinedButton({.label = "Retry", .icon = "refresh", .onPressed = [&] { ++outlined; }}));
  // Compact and without an action: it serves for the height comparison and as the disabled button
  // in one.
  auto* b = Gtk::manage(new SettingsOutlinedButton({.label = "Retry", .icon = "refresh", .compact = true}));
  auto* d = Gtk::manage(new SettingsDestructiveButton({.label = "Logout", .icon = "logout", .onPressed = [&] { ++destructive; }}));
  // The list names its element type because the buttons have different classes, and no common type
  // would be deduced from them.
  for (auto* w : std::initializer_list<Gtk::Widget*>{a, b, d}) column->pack_start(*w, Gtk::PACK_SHRINK);
  place(column);
  click(a);
  click(b);
  click(d);
  // Both outlined buttons were clicked, but the one without an action adds nothing, so the count
  // stays at 1.
  EXPECT_EQ(outlined, 1);
  EXPECT_EQ(destructive, 1);
  EXPECT_FALSE(b->enabled());
  EXPECT_EQ(d->get_name(), SettingsDestructiveButton::kName);
  EXPECT_LT(b->get_allocated_height(), a->get_allocated_height());
}

// The back arrow: shown only when enabled; runs the back action, else pops.
class ScaffoldTest : public SettingsKitTest {
 protected:
  // Runs after the base fixture has made the window, then adds a navigator with two routes. The
  // routes are only registered here; a page is built when its route is pushed.
  void SetUp() override {
    SettingsKitTest::SetUp();
    navigator = Gtk::manage(new platform::Navigator());
    // Without a transition a pushed or popped page is in place at once, and clicks do not land on
    // a moving page.
    navigator->setTransitionDuration(0);
    navigator->addRoute("home", [](const platform::RouteSettings&) -> Gtk::Widget* {
      auto* home = Gtk::manage(new Gtk::Label("home"));
      home->show();
      return home;
    });
    // Captures the fixture and reads showBack and onBack when the page is built. A test must
    // therefore set both before it calls openSettings; a later change has no effect on the open
    // page.
    navigator->addRoute("settings", [this](const platform::RouteSettings&) -> Gtk::Widget* {
      auto* body = Gtk::manage(new Gtk::Label("body"));
      return Gtk::manage(new PremiumSettingsScaffold(
          {.title = "Settings", .body = body, .showBackButton = showBack, .onBack = onBack}));
    });
    window->add(*navigator);
    showWindow();
    (void)navigator->pushNamed("home");
    // The home page is the bottom of the stack, at depth 1. Settings then opens at depth 2 and has
    // something to go back to.
    uitest::settle();
  }
  // Pushes the settings route and returns the page now on top, ready for looking up its parts.
  Gtk::Widget* openSettings() {
    (void)navigator->pushNamed("settings");
    uitest::settle();
    return navigator->currentPage();
  }
  // Owned by the window once it is added there; the fixture just keeps a pointer to it.
  platform::Navigator* navigator = nullptr;
  bool showBack = true;
  // Empty by default, which leaves the back arrow with its normal pop.
  std::function<void()> onBack;
};

TEST_F(ScaffoldTest, TheBackArrowPopsThePage) {
  auto* page = openSettings();
  // Home and settings. Without this check, a page that was never pushed would look like one that
  // had been popped.
  ASSERT_EQ(navigator->depth(), 2u);
  auto* back = findNamed(page, PremiumSettingsScaffold::kBackName);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_tooltip_text(), "Back");
  click(back);
  uitest::pumpUntil([&] { return navigator->depth() == 1; }, 30000);
  EXPECT_EQ(navigator->currentRouteName(), "home");
}

TEST_F(ScaffoldTest, TheBackActionRunsInsteadOfThePop) {
  int backs = 0;
  onBack = [&] { ++backs; };
  auto* page = openSettings();
  click(findNamed(page, PremiumSettingsScaffold::kBackName));
  EXPECT_EQ(backs, 1);
  // The page is still open, so the action replaced the pop and did not merely run before it.
  EXPECT_EQ(navigator->depth(), 2u);
}

TEST_F(ScaffoldTest, WithoutTheBackButtonTheBarHasNoLeadingButtonEvenWithABackAction) {
  // Set before the page opens, together with a back action, to show that the action alone does not
  // bring the arrow back.
  showBack = false;
  int backs = 0;
  onBack = [&] { ++backs; };
  auto* page = openSettings();
  EXPECT_EQ(findNamed(page, PremiumSettingsScaffold::kBackName), nullptr);
  auto* bar = findNamed<Gtk::Box>(page, PremiumSettingsScaffold::kBarName);
  ASSERT_TRUE(bar);
  // A missing widget could still leave a spot that reacts to clicks. The click must neither run
  // the action nor pop the page.
  clickAt(*bar, 0.04, 0.5);  // where the arrow would be
  EXPECT_EQ(backs, 0);
  EXPECT_EQ(navigator->depth(), 2u);
}

TEST_F(ScaffoldTest, TheTitleIsCentredInTheBarAndTheBackTooltipIsTranslated) {
  // Attached to the navigator before the page is pushed, so the page finds German when it is
  // built.
  L10nX::attach(*navigator, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("de")));
  auto* page = openSettings();
  auto* title = findNamed(page, PremiumSettingsScaffold::kTitleName);
  auto* bar = findNamed(page, PremiumSettingsScaffold::kBarName);
  ASSERT_TRUE(title && bar);
  int x = 0, y = 0;
  // The corner is taken relative to the bar, so half the title's width added to x can be compared
  // with half the bar's width.
  title->translate_coordinates(*bar, 0, 0, x, y);
  // The bar has an arrow on one side and no actions on the other. A title centred in just the
  // space left over would be shifted sideways and miss the 1 px limit.
  EXPECT_NEAR(x + title->get_allocated_width() / 2.0, bar->get_allocated_width() / 2.0, 1.0);
  EXPECT_EQ(findNamed(page, PremiumSettingsScaffold::kBackName)->get_tooltip_text(),
            AppLocalizations::forLocale("de").back());
}

// ---------------------------------------------------------------------------
// The kit gallery in English, German and Arabic.

Gtk::Widget* galleryPage(Gtk::Widget& page, const std::string& state) {
  // Looked up from the page that was passed in, since the new body is not part of any window yet.
  const AppLocalizations& l = L10nX::l10n(page);
  // Tight enough that the longest gallery (buttons, in German) fits the
  // 810 px under the window's title strip.
  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  body->set_margin_start(16);
  body->set_margin_end(16);
  body->set_margin_top(8);
  // Does nothing, but its presence counts: rows get their chevron and buttons their enabled look
  // from having an action.
  auto noop = [] {};
  if (state == "sections") {
    body->pack_start(*Gtk::manage(new SettingsSection(
                         l.language(), {Gtk::manage(new SettingsRow({.icon = "language",
                                                                      .title = l.selectLanguage(),
                                                                      .subtitle = l.language(),
                                                                      .onTap = noop}))})),
                     Gtk::PACK_SHRINK);
    // Used as a trailing view in a row that has a tap action too, so the picture includes a
    // tappable row without a chevron.
    auto* chip = Gtk::manage(new StatusChip(l.connected(), Tokens::kSuccessGreen));
    body->pack_start(
        *Gtk::manage(new SettingsSection(
            l.accountSettingsSection(),
            {Gtk::manage(new SettingsRow({.icon = "shield_check", .title = l.vpnStatus(), .subtitle = l.vpnStatusSubtitle(),
                                          .onTap = noop})),
             Gtk::manage(new SettingsRow({.icon = "support", .title = l.support(), .trailing = chip, .onTap = noop})),
             Gtk::manage(new SettingsRow({.icon = "logout",
                                          .title = l.logout(),
                                          .subtitle = l.signOutSubtitle(),
                                          .onTap = noop,
                                          .iconColor = Tokens::kDestructiveRed,
                                          .titleColor = Tokens::kDestructiveRed})),
             Gtk::manage(new SettingsRow({.icon = "info", .title = l.about()}))})),
        Gtk::PACK_SHRINK);
  } else if (state == "toggles") {
    // Built on its own, not inside the list below, because it has to be opened before it is handed
    // to the section.
    auto* expanded = Gtk::manage(new SettingsToggleRow({.icon = "refresh",
                                                        .title = l.smartCacheManagement(),
                                                        .subtitle = l.smartCacheManagementSubtitle(),
                                                        .value = false,
                                                        .onChanged = [](bool) {},
                                                        .expandable = true,
                                                        .details = l.faqPerformanceA()}));
    // Opens the details before the row is on the page, so the picture shows one open row next to a
    // closed one.
    expanded->toggleDetails();
    body->pack_start(
        *Gtk::manage(new SettingsSection(
            l.privacyAndData(),
            {Gtk::manage(new SettingsToggleRow({.icon = "shield",
                                                .title = l.settingsAnalyticsTelemetry(),
                                                .subtitle = l.settingsAnalyticsSubtitle(),
                                                .value = true,
                                                .onChanged = [](bool) {}})),
             // A switch that cannot be changed: no handler.
             Gtk::manage(new SettingsToggleRow({.icon = "lock", .title = l.killSwitchActive(), .value = false})),
             Gtk::manage(new SettingsToggleRow({.icon = "key",
                                                .title = l.adguardDns(),
                                                .subtitle = l.adguardDnsSubtitle(),
                                                .value = true,
                                                .onChanged = [](bool) {},
                                                .expandable = true,
                                                .details = l.adguardDnsDetail()})),
             expanded})),
        Gtk::PACK_SHRINK);
  } else {
    // Any state other than the first two ends up here; the gallery test passes "buttons".
    body->pack_start(*Gtk::manage(new SettingsPrimaryButton({.label = l.saveChoices(), .icon = "check", .onPressed = noop})),
                     Gtk::PACK_SHRINK);
    // The same button in its loading state, to set the spinner against the icon above it.
    body->pack_start(*Gtk::manage(new SettingsPrimaryButton({.label = l.saveChoices(), .icon = "check", .onPressed = noop,
                                                             .loading = true})),
                     Gtk::PACK_SHRINK);
    body->pack_start(*Gtk::manage(new SettingsOutlinedButton({.label = l.retry(), .icon = "refresh", .onPressed = noop})),
                     Gtk::PACK_SHRINK);
    auto* compact = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // Both buttons get the same width, however much longer one of the translations is.
    compact->set_homogeneous(true);
    compact->pack_start(*Gtk::manage(new SettingsOutlinedButton(
        {.label = l.cancel(), .icon = "arrow_back", .onPressed = noop, .compact = true})));
    compact->pack_start(*Gtk::manage(new SettingsDestructiveButton(
        {.label = l.logout(), .icon = "logout", .onPressed = noop, .compact = true})));
    body->pack_start(*compact, Gtk::PACK_SHRINK);
    body->pack_start(*Gtk::manage(new SettingsDestructiveButton({.label = l.logout(), .icon = "delete", .onPressed = noop})),
                     Gtk::PACK_SHRINK);
    body->pack_start(*Gtk::manage(new SettingsInfoBanner({.message = l.privacyCheckProtected(), .icon = "shield_check",
                                                          .accentColor = Tokens::kSuccessGreen})),
                     Gtk::PACK_SHRINK);
    body->pack_start(*Gtk::manage(new SettingsInfoBanner({.message = l.leakTestLeaksDetectedMessage(), .icon = "warning",
                                                          .accentColor = Tokens::kDestructiveRed})),
                     Gtk::PACK_SHRINK);
    body->pack_start(*Gtk::manage(new SettingsInfoBanner({.message = l.privacyCheckTapHint(), .compact = true})),
                     Gtk::PACK_SHRINK);
    auto* title = Gtk::manage(new Gtk::Label(l.settingsHelpCardTitle()));
    title->set_xalign(0);
    Tokens::applyTextStyle(*title, premiumCardSectionTitle(page));
    auto* subtitle = Gtk::manage(new Gtk::Label(l.settingsHelpCardSubtitle()));
    subtitle->set_xalign(0);
    subtitle->set_line_wrap(true);
    // Limits the width the label asks for, so that a long translation wraps instead of pushing the
    // card wider.
    subtitle->set_max_width_chars(28);
    // Chips flow onto a second line when a translation is long.
    auto* chips = Gtk::manage(new Gtk::FlowBox());
    // The chips are there to be read; with the default mode a flow box would let one be selected.
    chips->set_selection_mode(Gtk::SELECTION_NONE);
    chips->set_column_spacing(8);
    chips->set_row_spacing(8);
    // Lets the box go down to a single chip per line when the translations are that long.
    chips->set_min_children_per_line(1);
    for (auto* chip : {Gtk::manage(new StatusChip(l.connected(), Tokens::kSuccessGreen)),
                       Gtk::manage(new StatusChip(l.connecting(), Tokens::kAttentionAmber)),
                       Gtk::manage(new StatusChip(l.error(), Tokens::kDestructiveRed))})
      chips->add(*chip);
    body->pack_start(*Gtk::manage(new SettingsGlassCard({.children = {title, subtitle, chips},
                                                         .highlighted = true,
                                                         .highlightColor = Tokens::kBrandYellow})),
                     Gtk::PACK_SHRINK);
  }
  // The icon alone would take 22 px; the box around it gives the action a 40 by 40 place in the
  // bar.
  auto* help = Gtk::manage(new Gtk::Box());
  help->set_size_request(40, 40);
  help->set_center_widget(*Gtk::manage(new KitIcon("help", Tokens::textPrimary(true), 22)));
  return Gtk::manage(new PremiumSettingsScaffold({.title = l.settings(), .body = body, .actions = {help}}));
}

TEST(SettingsKitScreenshots, GalleryInEveryLanguage) {
  // A std::string rather than a plain literal, so galleryPage can compare it by content. The
  // builder holds it by reference, which is fine because the pictures are taken within this pass
  // of the loop.
  for (const std::string state : {"sections", "toggles", "buttons"}) {
    SCOPED_TRACE(state);
    auto shots = nelvo::testing::captureScreenshots(
        "settings_kit", state, [&](Gtk::Widget& page) -> Gtk::Widget* { return galleryPage(page, state); });
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) {
      SCOPED_TRACE(shot.path);
      EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
      // Long texts wrap inside the window: the page never grows past it.
      auto picture = Cairo::ImageSurface::create_from_png(shot.path);
      EXPECT_EQ(picture->get_width(), 420);
      // The 810 px available to the page and 32 px of title strip. A gallery that grew too long
      // would make the picture taller.
      EXPECT_EQ(picture->get_height(), 842);
      const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
      // Needed before front(), which is undefined on an empty list.
      ASSERT_FALSE(shot.texts.empty());
      // The scaffold's title heads the page, so the localized page name has to come first.
      EXPECT_EQ(shot.texts.front(), l.settings());
      // English pictures are left out, as their texts are meant to be English.
      if (shot.language != "en") {
        const auto& en = AppLocalizations::forLocale("en");
        const std::pair<std::string, std::string> keys[] = {{en.learnMore(), l.learnMore()},
                                                            {en.hideDetails(), l.hideDetails()},
                                                            {en.saveChoices(), l.saveChoices()},
                                                            {en.settings(), l.settings()}};
        // A whole label must equal the English text to be reported. Pairs that read the same in
        // both languages are skipped, since they cannot show whether a translation was used.
        for (const auto& text : shot.texts)
          for (const auto& [english, local] : keys)
            if (english != local && text == english) ADD_FAILURE() << "English left: " << text;
      }
    }
  }
}

}  // namespace

}  // namespace nelvo
