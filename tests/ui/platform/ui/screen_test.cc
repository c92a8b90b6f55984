// The screen base: the lifetime guard of callbacks, listeners and tasks, the
// catalogue lookup, and the builders driven through real input.
#include "platform/ui/screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <stdexcept>

#include "core/themes/app_themes.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::AliveScope;
using platform::Completer;
using platform::Screen;
using platform::Task;
using platform::TextStyle;

// Opens the protected parts of the base to the tests.
class ProbeScreen : public Screen {
 public:
  // With a null context the catalogue lookup starts from the screen's own place in the widget
  // tree.
  explicit ProbeScreen(Gtk::Widget* context = nullptr) : Screen("probe_screen", context) {}
  using Screen::actionRow;
  using Screen::l10n;
  using Screen::label;
  using Screen::listen;
  using Screen::named;
  using Screen::primaryButton;
  using Screen::run;
  using Screen::textButton;
};

// Ends with the completer's value, or with its error if it was completed with one. The completer
// is taken by value so that it lives in the coroutine frame while the task is suspended; copies
// share one state, so completing the test's own copy resumes this one.
Task<int> valueOf(Completer<int> source) {
  int value = co_await source.wait();
  co_return value;
}

std::shared_ptr<AppLocalizations> catalogue(const char* language) {
  return std::shared_ptr<AppLocalizations>(lookupAppLocalizations(language));
}

TEST(AliveGuardTest, ACallAfterTheOwnerIsGoneDoesNothing) {
  AliveScope scope;
  int calls = 0;
  // The three wrappers hold tokens of the same scope, so one reset() ends them together. A wrapper
  // whose scope has ended skips its callable and returns an empty result of that type: nothing,
  // false or an empty string.
  auto count = platform::guard(scope.token(), [&calls] { ++calls; });
  auto handled = platform::guard(scope.token(), [](int x) { return x > 0; });
  auto text = platform::guard(scope.token(), [](const std::string& s) { return s + "!"; });
  count();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(handled(3));
  EXPECT_EQ(text("hi"), "hi!");

  // A copy of an owner has a scope of its own: its end expires nothing here.
  { AliveScope copy = scope; }
  count();
  EXPECT_EQ(calls, 2);

  // Ends the scope while the wrappers are still around, as happens when a handler outlives its
  // owner. From here calls stays at 2, and handled(3) gives false although 3 > 0.
  scope.reset();
  count();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(handled(3)) << "an expired bool handler lets the event go on";
  EXPECT_EQ(text("hi"), "");
}

class ScreenTest : public uitest::WindowFixture {
 protected:
  // A test's error hook captures locals of the test body by reference, and those are dead by the
  // time this runs. It is removed before the base teardown so that nothing running there can call
  // it.
  void TearDown() override {
    platform::setAsyncErrorHook(nullptr);
    uitest::WindowFixture::TearDown();
  }
};

TEST_F(ScreenTest, ListenersStopWithTheScreen) {
  platform::ChangeNotifier notifier;
  platform::StreamController<int> events(true);
  int changes = 0;
  std::vector<int> seen;
  auto* screen = Gtk::manage(new ProbeScreen());
  // The same call takes a notifier or a stream. In both cases the screen keeps the subscription,
  // so the test holds no handle to release.
  screen->listen(notifier, [&] { ++changes; });
  screen->listen(events.stream(), [&](const int& v) { seen.push_back(v); });
  notifier.notifyListeners();
  events.add(1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(seen, std::vector<int>{1});

  // The screen was never added to a container, so it is destroyed by hand; the pointer must not be
  // used after this.
  gtk_widget_destroy(GTK_WIDGET(screen->gobj()));
  EXPECT_FALSE(notifier.hasListeners()) << "the handle goes with the screen";
  notifier.notifyListeners();
  events.add(2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST_F(ScreenTest, AResultArrivingAfterTheScreenIsGoneTouchesNothing) {
  // Four tasks cover the combinations: a value or an error, arriving before or after the screen is
  // destroyed.
  Completer<int> early, late, failing, failingLate;
  std::vector<std::string> seen;
  auto* screen = Gtk::manage(new ProbeScreen());
  screen->run<int>(valueOf(early), [&](int v) { seen.push_back("early " + std::to_string(v)); });
  screen->run<int>(valueOf(late), [&](int v) { seen.push_back("late " + std::to_string(v)); });
  screen->run<int>(
      valueOf(failing), [&](int) { seen.push_back("failing value"); },
      [&](std::exception_ptr) { seen.push_back("failing error"); });
  screen->run<int>(
      valueOf(failingLate), [&](int) { seen.push_back("failing late value"); },
      [&](std::exception_ptr) { seen.push_back("failing late error"); });
  int unhandled = 0;
  platform::setAsyncErrorHook([&](std::exception_ptr) { ++unhandled; });

  // Only these two finish while the screen is alive. Of the two completed later, the value is
  // dropped and the error goes to the hook. The hook counts 1 and not 2, because the error of
  // failing was taken by the screen's own error handler.
  early.complete(1);
  failing.completeError(std::make_exception_ptr(std::runtime_error("refused")));
  gtk_widget_destroy(GTK_WIDGET(screen->gobj()));
  late.complete(2);
  failingLate.completeError(std::make_exception_ptr(std::runtime_error("refused")));
  // Runs the pending events before the checks, so that a late callback still waiting in the loop
  // would show up in seen.
  uitest::settle();

  EXPECT_EQ(seen, (std::vector<std::string>{"early 1", "failing error"}));
  EXPECT_EQ(unhandled, 1) << "an error nobody is left to take still reaches the hook";
}

TEST_F(ScreenTest, TheCatalogueComesFromTheContextOnceElseEnglish) {
  auto* root = Gtk::manage(new Gtk::Box());
  auto* page = Gtk::manage(new Gtk::Label("page"));
  root->pack_start(*page);
  window->add(*root);
  // Attached to root while the lookup starts at page, so the catalogue has to be found by climbing
  // the parents.
  L10nX::attach(*root, catalogue("de"));

  // Built for a context (not yet in the tree itself), as dialogs are.
  auto* german = Gtk::manage(new ProbeScreen(page));
  EXPECT_EQ(german->l10n().contactSupportTitle(), "Support kontaktieren");
  // Looked up once: a later change of the root's catalogue leaves it as it was.
  L10nX::attach(*root, catalogue("fr"));
  EXPECT_EQ(german->l10n().localeName(), "de");

  // Without a context, the catalogue above the screen once it is placed.
  auto* placed = Gtk::manage(new ProbeScreen());
  root->pack_start(*placed);
  EXPECT_EQ(placed->l10n().localeName(), "fr");

  // Neither: English until it is placed.
  auto* alone = Gtk::manage(new ProbeScreen());
  EXPECT_EQ(alone->l10n().contactSupportTitle(), "Contact support");
  root->pack_start(*alone);
  // The English fallback is not kept, unlike a catalogue that was found: the same screen looks
  // again once it has a parent.
  EXPECT_EQ(alone->l10n().localeName(), "fr");
}

TEST_F(ScreenTest, BuildersGiveNamedStyledWidgetsThatReactToRealInput) {
  auto* screen = Gtk::manage(new ProbeScreen());
  int primary = 0;
  auto* title = screen->label("Title", TextStyle::kTitleLarge, "probe_title");
  // named() hands back the widget with its own type, so the entry can be created, named and used
  // as a Gtk::Entry in one expression.
  auto* entry = screen->named(Gtk::manage(new Gtk::Entry()), "probe_entry");
  screen->pack_start(*title, Gtk::PACK_SHRINK);
  screen->pack_start(*entry, Gtk::PACK_SHRINK);
  screen->pack_start(*screen->primaryButton("Go", "probe_go", [&] { ++primary; }), Gtk::PACK_SHRINK);
  screen->pack_start(*screen->textButton("Later", "probe_later", nullptr), Gtk::PACK_SHRINK);
  window->add(*screen);
  showWindow();

  EXPECT_EQ(uitest::findNamed<Gtk::Label>(window, "probe_title"), title);
  EXPECT_TRUE(title->get_style_context()->has_class("title-large"));
  EXPECT_EQ(uitest::findNamed<Gtk::Entry>(window, "probe_title"), nullptr) << "a name of another type";
  auto* go = uitest::findNamed<Gtk::Button>(window, "probe_go");
  ASSERT_TRUE(go);
  EXPECT_TRUE(go->get_style_context()->has_class(platform::kPrimaryButtonClass));
  EXPECT_EQ(go->get_allocated_width(), screen->get_allocated_width()) << "the primary action takes the full width";
  // The click goes through the X server, so the button must already be on screen; that is why
  // showWindow() comes before it.
  uitest::clickThroughServer(*go, *window);
  EXPECT_EQ(primary, 1);
  auto* later = uitest::findNamed<Gtk::Button>(window, "probe_later");
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->is_sensitive()) << "an action without a handler cannot be pressed";

  uitest::typeInto(*entry, *window, "vpn 42");
  EXPECT_EQ(entry->get_text(), "vpn 42");
}

// The builders' style classes are the ones the theme's style sheet colours.
TEST_F(ScreenTest, BuildersWearTheThemeColours) {
  auto* screen = Gtk::manage(new ProbeScreen());
  // An assertion that stops the test, since the colour checks below mean nothing without the style
  // sheet.
  ASSERT_TRUE(AppThemes::install(*screen));
  auto* go = screen->primaryButton("Go", "probe_go", [] {});
  auto* later = screen->textButton("Later", "probe_later", [] {});
  auto* title = screen->label("Title", TextStyle::kTitleLarge);
  screen->pack_start(*go, Gtk::PACK_SHRINK);
  screen->pack_start(*later, Gtk::PACK_SHRINK);
  screen->pack_start(*title, Gtk::PACK_SHRINK);
  window->add(*screen);
  showWindow();
  const ThemeData theme = AppThemes::theme();
  // Packs the text colour of the widget's current state as 0xAARRGGBB, with alpha forced to 0xFF,
  // to compare it with the theme's argb values. Channels run from 0.0 to 1.0 and are rounded by
  // adding a half: 0.5 gives 127.5 + 0.5 = 128, which is 0x80.
  auto colourOf = [](Gtk::Widget& w) {
    const Gdk::RGBA c = w.get_style_context()->get_color(w.get_state_flags());
    auto byte = [](double v) { return static_cast<std::uint32_t>(v * 255 + 0.5); };
    return 0xFF000000u | byte(c.get_red()) << 16 | byte(c.get_green()) << 8 | byte(c.get_blue());
  };
  // The primary action's fill, sampled from its drawn pixels beside the label.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, go->get_allocated_width(), go->get_allocated_height());
  // Drawn into an image of the button's own size, so nothing else on the screen can affect the
  // sample.
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(go->gobj()), cr);
  // Drawing has to be finished and flushed before the bytes of the surface are read directly.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Takes the seventh pixel of the middle row: 6 pixels of 4 bytes each, near the edge and clear
  // of the centred label. Rows are stepped by the stride, which may be larger than width times 4.
  // ARGB32 keeps each pixel as one native-endian 32-bit word, so it compares directly with an argb
  // value.
  const std::uint32_t fill =
      *reinterpret_cast<const std::uint32_t*>(pixels + stride * (go->get_allocated_height() / 2) + 4 * 6);
  // The pixel was copied into fill above; the pixels pointer is invalid once the surface is
  // destroyed.
  cairo_surface_destroy(surface);
  EXPECT_EQ(fill, theme.accent.argb);
  // A button's text is drawn by its child label, so the colour is read from the child and not from
  // the button.
  EXPECT_EQ(colourOf(*go->get_child()), theme.onAccent.argb);
  EXPECT_EQ(colourOf(*later->get_child()), theme.accent.argb);
  EXPECT_EQ(colourOf(*title), theme.titleLarge.color.argb);
}

// Actions sit at the end edge in reading order; a line too narrow for them
// gives each its own line, still at the end edge.
TEST_F(ScreenTest, ActionRowKeepsReadingOrderAndWrapsWhenNarrow) {
  struct Case {
    const char* label;
    int width;
    Gtk::TextDirection direction;
    bool oneLine;
  };
  const Case cases[] = {
      {"wide, left to right", 400, Gtk::TEXT_DIR_LTR, true},
      {"wide, right to left", 400, Gtk::TEXT_DIR_RTL, true},
      {"narrow, left to right", 150, Gtk::TEXT_DIR_LTR, false},
      {"narrow, right to left", 150, Gtk::TEXT_DIR_RTL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The default direction is shared by the whole process and applies to widgets without one of
    // their own. It is set before the case's widgets are created, so the row is laid out in it
    // from the start.
    Gtk::Widget::set_default_direction(c.direction);
    // Each case has a window of its own, because the width under test is the window's default
    // width. It is destroyed at the end of the pass, together with the managed widgets in it.
    auto holder = std::make_unique<Gtk::Window>();
    auto* screen = Gtk::manage(new ProbeScreen());
    auto* row = screen->actionRow({screen->textButton("First", "a1", [] {}), screen->textButton("Second", "a2", [] {}),
                                   screen->textButton("Third action", "a3", [] {})});
    holder->set_default_size(c.width, 200);
    screen->pack_start(*row, Gtk::PACK_SHRINK);
    holder->add(*screen);
    holder->show_all();
    // A widget that has not been laid out reports a width of 1, so the positions below are read
    // only after a real allocation.
    uitest::pumpUntil([&] { return holder->get_mapped() && row->get_allocated_width() > 1; });
    uitest::settle();

    std::vector<Gtk::Allocation> at;
    for (const char* name : {"a1", "a2", "a3"}) at.push_back(Screen::findNamed(*row, name)->get_allocation());
    const auto box = row->get_allocation();
    const bool rtl = c.direction == Gtk::TEXT_DIR_RTL;
    // Distance from an action to the row's end edge, which is the right edge in left-to-right text
    // and the left edge in right-to-left. For a row at x 0 that is 400 wide, an action at x 300
    // with a width of 100 gives 400 - (300 + 100) = 0.
    auto endEdgeGap = [&](const Gtk::Allocation& a) {
      return rtl ? a.get_x() - box.get_x() : box.get_x() + box.get_width() - (a.get_x() + a.get_width());
    };
    if (c.oneLine) {
      EXPECT_EQ(at[0].get_y(), at[2].get_y());
      if (rtl) EXPECT_GT(at[0].get_x(), at[1].get_x());
      else EXPECT_LT(at[0].get_x(), at[1].get_x());
      EXPECT_EQ(endEdgeGap(at[2]), 0) << "the last action at the end edge";
    } else {
      // The added 1 lets an action begin exactly where the one above ends: with an end at 34 and a
      // start at 34, 34 < 35 holds. An overlap of a single pixel fails.
      EXPECT_LT(at[0].get_y() + at[0].get_height(), at[1].get_y() + 1);
      EXPECT_LT(at[1].get_y() + at[1].get_height(), at[2].get_y() + 1);
      for (const auto& a : at) EXPECT_EQ(endEdgeGap(a), 0);
      // The row must have grown to hold the last line. Allocations share the window's coordinates,
      // so the row's own offset is taken off.
      EXPECT_GE(row->get_allocated_height(), at[2].get_y() + at[2].get_height() - box.get_y());
    }
    // Gap plus width is the distance from the end edge to the action's start, so staying within
    // the row's width means nothing sticks out past the start edge.
    for (const auto& a : at) EXPECT_LE(endEdgeGap(a) + a.get_width(), box.get_width());
  }
  // Later tests in the same process would otherwise inherit right to left from the last case. The
  // checks above are EXPECTs, which do not leave the test, so this is reached even when one fails.
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
}

// The builders' look in the three languages: every text role, the primary
// action and text actions, from the catalogue of the page they are built for.
TEST_F(ScreenTest, ScreenshotsOfTheBuilders) {
  // The new screen has no parent yet, so the page is passed as its context; without it l10n()
  // would fall back to English in every language.
  auto shots = testing::captureScreenshots("screen_builders", "all", [](Gtk::Widget& page) -> Gtk::Widget* {
    auto* screen = Gtk::manage(new ProbeScreen(&page));
    const AppLocalizations& l = screen->l10n();
    screen->set_spacing(platform::spacing::kMedium);
    screen->set_border_width(platform::spacing::kExtraLarge);
    screen->pack_start(*screen->label(l.contactSupportTitle(), TextStyle::kTitleLarge), Gtk::PACK_SHRINK);
    screen->pack_start(*screen->label(l.support(), TextStyle::kTitleMedium), Gtk::PACK_SHRINK);
    for (TextStyle style : {TextStyle::kBodyLarge, TextStyle::kBodyMedium, TextStyle::kBodySmall})
      screen->pack_start(*screen->label(l.contactSupportWebsiteFallback(), style), Gtk::PACK_SHRINK);
    screen->pack_start(*screen->primaryButton(l.contactSupportAction(), "builders_primary", [] {}), Gtk::PACK_SHRINK);
    screen->pack_start(*screen->primaryButton(l.ok(), "builders_primary_off", nullptr), Gtk::PACK_SHRINK);
    screen->pack_start(*screen->actionRow({screen->textButton(l.ok(), "builders_ok", [] {}),
                                           screen->textButton(l.support(), "builders_support", [] {})}),
                       Gtk::PACK_SHRINK);
    return screen;
  });
  // A failing shot does not stop the loop, and the message names its path and problems.
  for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
}

}  // namespace
}  // namespace nelvo
