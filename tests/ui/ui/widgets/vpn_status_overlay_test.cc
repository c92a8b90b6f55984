// The main screen's status block: the clock's text and fit, the rows that
// keep the location pill in place, when the pill shows, and the pill itself.
#include "ui/widgets/vpn_status_overlay.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/main_screen_ui_components.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
using namespace std::chrono_literals;
using nelvo::uitest::findNamed;

namespace {

// A location as the server list knows it, of another type than the one the connection reports
// below. The two name different cities, so a picture shows which of them was used. The flag is
// written as the regional indicator letters D and E.
VpnServer catalogueRow() {
  VpnServer row;
  row.id = "de-fra-1";
  row.name = "Frankfurt #1";
  row.country = "Germany";
  row.countryCode = "de";
  row.flag = "\U0001F1E9\U0001F1EA";
  return row;
}

Server connectedServer() {
  Server server;
  server.id = "nl-ams-2";
  server.name = "Amsterdam #2";
  server.country = "Netherlands";
  server.countryCode = "nl";
  server.flag = "\U0001F1F3\U0001F1F1";
  return server;
}

// The rule is tested on the plain fields, with no window. A label counts once something is left
// after trimming, a server counts by being there, and a country code counts unless it is empty or
// "xx" in any mix of capitals.
TEST(VpnStatusOverlayRules, ALocationIsShownForALabelAServerOrARealCountryCode) {
  struct Case {
    const char* what;
    std::string label;
    bool row, server;
    std::optional<std::string> code;
    bool expected;
  };
  const Case cases[] = {
      {"nothing", "", false, false, std::nullopt, false},
      {"blank label, xx", "   ", false, false, "xx", false},
      {"XX in capitals", "", false, false, "XX", false},
      {"xX mixed", "", false, false, "xX", false},
      {"empty code", "", false, false, "", false},
      {"country code", "", false, false, "de", true},
      {"label", " Berlin ", false, false, std::nullopt, true},
      {"catalogue row", "", true, false, "xx", true},
      {"connection server", "", false, true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // Fresh fields for each case, so a server set by one row does not carry over to the next.
    VpnStatusOverlayFields fields;
    fields.locationLabel = c.label;
    if (c.row) fields.catalogueServer = catalogueRow();
    if (c.server) fields.connectionServer = connectedServer();
    fields.countryCode = c.code;
    EXPECT_EQ(VpnStatusOverlay::hasLocation(fields), c.expected) << c.what;
  }
}

class VpnStatusOverlayTest : public nelvo::uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
  }
  // Puts a status block into the window at the given width and returns it; the window's widgets
  // own it. The column gives the block its natural height instead of the window's 400 px. The
  // window must be empty, since it holds a single child: a test that shows a second block removes
  // the first one before.
  VpnStatusOverlay* show(VpnStatusOverlayFields fields, int width = 420) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* overlay = Gtk::manage(new VpnStatusOverlay(*window, std::move(fields)));
    column->pack_start(*overlay, false, false);
    window->set_resizable(true);
    window->set_default_size(width, 400);
    // The default size counts only until a window is first shown; resize() also reaches a window
    // already on screen, as when a test calls show() again.
    window->resize(width, 400);
    window->add(*column);
    showWindow();
    return overlay;
  }
};

TEST_F(VpnStatusOverlayTest, NoLocationRowWithoutALocationUnlessThereIsAnAction) {
  VpnStatusOverlayFields fields;
  fields.title = "Disconnected";
  // "xx" counts as no country, so the code alone must not bring up the row.
  fields.countryCode = "xx";
  auto* plain = show(fields);
  EXPECT_EQ(plain->locationRow(), nullptr);
  EXPECT_EQ(findNamed(window, MainScreenUIComponents::kLocationRowName), nullptr);
  EXPECT_EQ(plain->timer().text(), "00:00:00");
  // Makes room for the second block. The first was managed by the window, so its pointer is not to
  // be used from here on.
  window->remove();

  int taps = 0;
  // The same fields with an action and still no location: now the row appears, with a prompt in
  // place of a place name.
  fields.onLocationTap = [&] { ++taps; };
  auto* tappable = Gtk::manage(new VpnStatusOverlay(*window, fields));
  window->add(*tappable);
  window->show_all();
  nelvo::uitest::settle();
  ASSERT_NE(tappable->locationRow(), nullptr);
  auto* label = findNamed<Gtk::Label>(tappable, MainScreenUIComponents::kLocationLabelName);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Choose a server");
  EXPECT_NE(findNamed(tappable, MainScreenUIComponents::kLocationChevronName), nullptr);
  nelvo::uitest::clickThroughServer(*tappable->locationRow(), *window);
  EXPECT_EQ(taps, 1);
}

TEST_F(VpnStatusOverlayTest, ThePillSitsAtTheSameHeightWithOrWithoutASubtitle) {
  // Builds a new block for each form and returns the top of its pill in window coordinates.
  // Rebuilding matters: it compares blocks laid out from scratch, not one block changed in place,
  // which a later test covers.
  auto pillTop = [this](std::optional<std::string> subtitle, std::string title) {
    VpnStatusOverlayFields fields;
    fields.title = std::move(title);
    fields.subtitle = std::move(subtitle);
    fields.locationLabel = "Frankfurt";
    fields.countryCode = "de";
    auto* overlay = Gtk::manage(new VpnStatusOverlay(*window, fields));
    if (window->get_child()) window->remove();
    window->add(*overlay);
    window->show_all();
    nelvo::uitest::settle();
    int x = 0, y = 0;
    // Both widgets have to be realized for this to work; otherwise y would stay 0 for each form
    // and the comparisons would prove nothing. That is why the window is shown before the first
    // call.
    overlay->locationRow()->translate_coordinates(*window, 0, 0, x, y);
    return y;
  };
  showWindow();
  const int withSubtitle = pillTop("Your traffic is protected", "Connected");
  EXPECT_EQ(pillTop(std::nullopt, "Connected"), withSubtitle);
  // An empty subtitle must keep the same room as a missing one.
  EXPECT_EQ(pillTop(std::string(), "Connected"), withSubtitle);
  EXPECT_EQ(pillTop("x", std::string(300, 'W')), withSubtitle) << "a long title is cut, not wrapped";
}

TEST_F(VpnStatusOverlayTest, TheClockScalesDownToFitButNeverUp) {
  VpnStatusOverlayFields fields;
  fields.title = "Connected";
  // One day, two hours, three minutes and four seconds: a full day moves into a day count in
  // front, and the hours start again from 02.
  fields.duration = 24h + 2h + 3min + 4s;
  auto* overlay = show(fields, 420);
  EXPECT_EQ(overlay->timer().text(), "1d 02:03:04");
  EXPECT_DOUBLE_EQ(overlay->timer().scale(), 1.0);
  int minimum = 0, natural = 0;
  overlay->timer().get_preferred_width(minimum, natural);
  // Makes sure the window was wide enough for the text; without room to spare, a scale of 1 above
  // would say nothing about the clock not growing.
  ASSERT_LT(natural, 420);
  // Narrower than the text: drawn smaller as a whole, not cut.
  window->resize(natural / 2, 400);
  // A resize is carried out later by the window system, so the test waits for the new width to
  // reach the clock before it reads the scale.
  nelvo::uitest::pumpUntil([&] { return overlay->timer().get_allocated_width() < natural; });
  nelvo::uitest::settle();
  EXPECT_LT(overlay->timer().scale(), 1.0);
  // The drawn width must fill the room it got, within a pixel: a text 200 px wide in 100 px has to
  // be drawn at a scale of 0.5.
  EXPECT_NEAR(overlay->timer().scale() * natural, overlay->timer().get_allocated_width(), 1.0);
}

TEST_F(VpnStatusOverlayTest, TheTickingClockRedrawsItsTextWithoutANewLayout) {
  VpnStatusOverlayFields fields;
  fields.title = "Connected";
  fields.duration = 1s;
  fields.locationLabel = "Frankfurt";
  fields.countryCode = "de";
  auto* overlay = show(fields, 420);
  int layouts = 0;
  // Counts how often the whole block is given its place. It is connected after show(), so the
  // first layout is not in the count.
  overlay->signal_size_allocate().connect([&](Gtk::Allocation&) { ++layouts; });
  struct Step {
    std::chrono::milliseconds duration;
    const char* shown;
    bool newLayout;  // the text's size changed
  };
  const Step steps[] = {
      {2s, "00:00:02", false},
      {11s, "00:00:11", false},  // figures of equal width: same size
      {1h + 59s, "01:00:59", false},
      {24h + 1s, "1d 00:00:01", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    const int before = layouts;
    // From 00:00:59 to 1d 00:00:01 the text gains a day count, the one step here that needs more
    // room. The others swap figures of equal width and must leave the count of layouts as it is.
    overlay->setDuration(step.duration);
    nelvo::uitest::settle();
    EXPECT_EQ(overlay->timer().text(), step.shown);
    // Asks whether there was a layout, not how many, as a change of size may take more than one.
    EXPECT_EQ(layouts > before, step.newLayout);
    int minimum = 0, natural = 0;
    overlay->timer().get_preferred_width(minimum, natural);
    EXPECT_EQ(overlay->timer().get_allocated_width() >= natural, true) << "the longer text got its room";
  }
}

TEST_F(VpnStatusOverlayTest, ATickRepaintsOnlyTheChangedFiguresAndLeavesNoTraceOfTheOldOnes) {
  VpnStatusOverlayFields fields;
  fields.title = "Connected";
  // Starts at 9 seconds so that the first step, to 10, already changes two figures at once.
  fields.duration = 9s;
  auto* overlay = show(fields, 420);
  auto& timer = overlay->timer();
  double clipLeft = 0, clipRight = 0;
  // Connected to run before the clock's own drawing; returning false lets that drawing go on. The
  // clip's extents tell which part of the clock GTK asked to have repainted.
  timer.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>& cr) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cr->get_clip_extents(x1, y1, x2, y2);
        clipLeft = x1;
        clipRight = x2;
        return false;
      },
      false);
  // The window's pixels under the clock.
  auto pixels = [&] {
    int x = 0, y = 0;
    timer.translate_coordinates(*window, 0, 0, x, y);
    auto shot = Gdk::Pixbuf::create(window->get_window(), x, y, timer.get_allocated_width(),
                                    timer.get_allocated_height());
    // The bytes are copied into a string so that two pictures can be compared with one ==. The row
    // length includes any padding at the end of a row.
    return std::string(reinterpret_cast<const char*>(shot->get_pixels()),
                       static_cast<std::size_t>(shot->get_rowstride()) * shot->get_height());
  };
  const int width = timer.get_allocated_width();
  // The steps change one to three figures. The widest is 59 to 60 seconds, where 00:00:59 turns
  // into 00:01:00 and the last three figures change with a colon between them.
  for (auto duration : {10s, 11s, 59s, 60s, 61s}) {
    SCOPED_TRACE(duration.count());
    // A mark that no drawing gives: if it is still there after settling, the clock was not
    // repainted, and the width check below would pass on nothing.
    clipLeft = clipRight = -1;
    overlay->setDuration(duration);
    nelvo::uitest::settle();
    ASSERT_GE(clipLeft, 0) << "the clock was not repainted";
    EXPECT_LT(clipRight - clipLeft, width / 2.0) << "more than the changed figures was repainted";
    const std::string ticked = pixels();
    // Painted whole from scratch (a change of direction drops the kept
    // picture), the clock looks exactly the same.
    const auto direction = timer.get_direction();
    // Turned and turned back, so the clock ends with the direction it had and the picture can be
    // compared with the one taken after the tick.
    timer.set_direction(direction == Gtk::TEXT_DIR_RTL ? Gtk::TEXT_DIR_LTR : Gtk::TEXT_DIR_RTL);
    timer.set_direction(direction);
    timer.queue_draw();
    nelvo::uitest::settle();
    EXPECT_EQ(clipRight - clipLeft, width);
    EXPECT_TRUE(pixels() == ticked) << "the narrow repaint left pixels of the old text";
  }
  // Repainted from around (a sheet over it), the unchanged clock draws no text.
  const int renders = timer.renderCount();
  // The whole clock is asked for again, as the full clip width shows, yet the count of text
  // renderings stays the same: the picture kept from before is used.
  window->queue_draw();
  nelvo::uitest::settle();
  EXPECT_EQ(clipRight - clipLeft, width);
  EXPECT_EQ(timer.renderCount(), renders);
}

TEST_F(VpnStatusOverlayTest, ShadowsPutTogetherFromGlyphsLookLikeTheWholeTextBlurred) {
  VpnStatusOverlayFields fields;
  fields.title = "Connected";
  auto* overlay = show(fields, 420);
  auto& timer = overlay->timer();
  // Returns the picture itself, not a string of its bytes, because here the two versions are
  // compared value by value with some tolerance.
  auto pixels = [&] {
    int x = 0, y = 0;
    timer.translate_coordinates(*window, 0, 0, x, y);
    return Gdk::Pixbuf::create(window->get_window(), x, y, timer.get_allocated_width(), timer.get_allocated_height());
  };
  // Figures on both sides of the colons, a day count with its space, and
  // texts the clock shows one after the other.
  for (auto duration : {0s, 9s, 3599s, 86399s, 93784s}) {
    SCOPED_TRACE(duration.count());
    overlay->setDuration(duration);
    // Has to be switched off again in each round, as the round before left it on. The picture
    // blurred as a whole comes first and is what the pieced one is measured against.
    timer.setGlyphShadows(false);
    nelvo::uitest::settle();
    const auto whole = pixels();
    const int renders = timer.renderCount();
    timer.setGlyphShadows(true);
    nelvo::uitest::settle();
    // Without a new rendering the second picture would be the first one again, and the comparison
    // would pass without testing anything.
    ASSERT_GT(timer.renderCount(), renders);
    const auto pieced = pixels();
    ASSERT_EQ(whole->get_width(), pieced->get_width());
    int largest = 0;
    long total = 0;
    // Rows are found by their stride, and only width times channels bytes of each are read, so
    // padding bytes cannot add to the difference.
    for (int row = 0; row < whole->get_height(); ++row) {
      const guint8* a = whole->get_pixels() + row * whole->get_rowstride();
      const guint8* b = pieced->get_pixels() + row * pieced->get_rowstride();
      for (int i = 0; i < whole->get_width() * whole->get_n_channels(); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
        total += std::abs(a[i] - b[i]);
      }
    }
    // Blurring glyph by glyph rounds apart from blurring them together by
    // a few steps of 255 where their shadows overlap, and nowhere more.
    EXPECT_LE(largest, 3);
    // The average over all channel values has to stay under half a step, so an offset of one step
    // across the whole picture fails even though no single value is over the limit of 3.
    EXPECT_LT(double(total) / (whole->get_width() * whole->get_height() * whole->get_n_channels()), 0.5);
  }
}

TEST_F(VpnStatusOverlayTest, TheClocksFiguresAreBlurredAheadOnceForEveryStatusBlock) {
  VpnStatusOverlayFields fields;
  fields.title = "Connected";
  auto* overlay = show(fields, 420);
  // Shown, the clock blurs the shadows of its figures in free moments.
  nelvo::uitest::pumpUntil([&] {
    const int before = ScaleDownText::glyphShadowsBlurred();
    nelvo::uitest::settle();
    return ScaleDownText::glyphShadowsBlurred() == before;
  });
  const int blurred = ScaleDownText::glyphShadowsBlurred();
  // In clock form: 00:00:01, 00:00:12, 00:05:45, 01:16:07, 15:46:29 and 23:59:59. Between them
  // they use each figure except 8, which comes with the new block below.
  for (auto duration : {1s, 12s, 345s, 4567s, 56789s, 86399s}) {
    overlay->setDuration(duration);
    nelvo::uitest::settle();
  }
  EXPECT_EQ(ScaleDownText::glyphShadowsBlurred(), blurred) << "a tick blurred a figure";
  // A status block built anew, as each connection phase does, finds them blurred.
  window->remove();
  auto* again = Gtk::manage(new VpnStatusOverlay(*window, fields));
  window->add(*again);
  window->show_all();
  // 23:59:58 brings in the figure 8 for the first time in this test, so an unchanged count also
  // shows that figures are blurred before they are needed.
  again->setDuration(23h + 59min + 58s);
  nelvo::uitest::settle();
  // Shows that the new block has really drawn its clock; an unchanged count would mean little if
  // it had not.
  EXPECT_GT(again->timer().renderCount(), 0);
  EXPECT_EQ(ScaleDownText::glyphShadowsBlurred(), blurred);
}

TEST_F(VpnStatusOverlayTest, NewWordsAreSaidInPlaceAndThePillStays) {
  VpnStatusOverlayFields fields;
  fields.title = "Disconnected";
  fields.locationLabel = "Frankfurt";
  fields.countryCode = "de";
  auto* overlay = show(fields);
  auto pillTop = [&] {
    int x = 0, y = 0;
    overlay->locationRow()->translate_coordinates(*window, 0, 0, x, y);
    return y;
  };
  const int top = pillTop();
  // Kept to compare addresses: a pill taken down and built again would be another widget, even if
  // it looked the same.
  Gtk::Widget* pill = overlay->locationRow();
  // The subtitle goes from one text to another, then to none, then to an empty one. The last two
  // must both leave the block without a subtitle label, and the pill must not move up into the
  // free room.
  struct Step {
    const char* title;
    std::optional<std::string> subtitle;
  } steps[] = {{"Connecting...", std::string("Preparing the tunnel")},
               {"Connecting...", std::string("<b>Almost</b> there")},
               {"Tap to connect", std::nullopt},
               {"Tap to connect", std::string()}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.title);
    overlay->setWords(step.title, step.subtitle);
    nelvo::uitest::settle();
    // Looked up again at each step instead of being kept, since the test does not rely on the
    // label surviving a change of words.
    auto* title = findNamed<Gtk::Label>(overlay, VpnStatusOverlay::kTitleName);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->get_text(), step.title);
    auto* subtitle = findNamed<Gtk::Label>(overlay, VpnStatusOverlay::kSubtitleName);
    if (step.subtitle && !step.subtitle->empty()) {
      ASSERT_NE(subtitle, nullptr);
      EXPECT_EQ(subtitle->get_text(), *step.subtitle) << "plain text, not markup";
    } else {
      EXPECT_EQ(subtitle, nullptr);
    }
    EXPECT_EQ(overlay->locationRow(), pill);
    EXPECT_EQ(pillTop(), top);
  }
}

TEST_F(VpnStatusOverlayTest, ServiceTextsAreShownAsTheyAreNotAsMarkup) {
  VpnStatusOverlayFields fields;
  fields.title = "<b>Connected</b> & safe";
  fields.subtitle = "<i>sub</i>";
  // The spaces around the label are trimmed, while its tags and ampersand stay as typed. A
  // catalogue server is given as well, and the label still wins over its name.
  fields.locationLabel = "  <span>Zürich</span> & Co  ";
  fields.catalogueServer = catalogueRow();
  auto* overlay = show(fields);
  EXPECT_EQ(findNamed<Gtk::Label>(overlay, VpnStatusOverlay::kTitleName)->get_text(), "<b>Connected</b> & safe");
  EXPECT_EQ(findNamed<Gtk::Label>(overlay, VpnStatusOverlay::kSubtitleName)->get_text(), "<i>sub</i>");
  EXPECT_EQ(findNamed<Gtk::Label>(overlay, MainScreenUIComponents::kLocationLabelName)->get_text(),
            "<span>Zürich</span> & Co");
  // Without an action the pill is plain: no chevron, nothing to click.
  EXPECT_EQ(findNamed(overlay, MainScreenUIComponents::kLocationChevronName), nullptr);
  EXPECT_EQ(dynamic_cast<ClickableWidget*>(overlay->locationRow()), nullptr);
}

// The ticking clock against one laid out afresh at every second: a new
// second puts its figures' glyphs in place without shaping the text, and
// must look exactly as if it had.
TEST_F(VpnStatusOverlayTest, ATickingClockLooksExactlyAsOneLaidOutAfreshAtEachSecond) {
  // The default direction belongs to the whole process. Restoring it in a destructor also covers a
  // failed ASSERT, which returns from the test at once, so later tests do not start right to left.
  struct DefaultDirection {
    ~DefaultDirection() { Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR); }
  } restore;
  // The window's pixels under a clock.
  auto pixels = [](Gtk::Window& in, ScaleDownText& clock) {
    int x = 0, y = 0;
    clock.translate_coordinates(in, 0, 0, x, y);
    auto shot = Gdk::Pixbuf::create(in.get_window(), x, y, clock.get_allocated_width(), clock.get_allocated_height());
    return std::string(reinterpret_cast<const char*>(shot->get_pixels()),
                       static_cast<std::size_t>(shot->get_rowstride()) * shot->get_height());
  };
  // Every second from 0 to 1:30, and over the hour's change at 10 hours.
  std::vector<std::chrono::seconds> seconds;
  for (int s = 0; s <= 90; ++s) seconds.emplace_back(s);
  // From 09:59:48 to 10:00:12. With the 91 seconds before, this makes 116 steps for each
  // direction. The jump from 00:01:30 to 09:59:48 has to spare the shaping too, as the text keeps
  // its length.
  for (int s = -12; s <= 12; ++s) seconds.push_back(10h + std::chrono::seconds(s));
  for (const auto direction : {Gtk::TEXT_DIR_LTR, Gtk::TEXT_DIR_RTL}) {
    SCOPED_TRACE(direction == Gtk::TEXT_DIR_RTL ? "right to left" : "left to right");
    // Set before the block is built. Widgets without a direction of their own follow the default,
    // which the check on the clock below confirms.
    Gtk::Widget::set_default_direction(direction);
    // In the second round the window still holds the block of the first.
    if (window->get_child()) window->remove();
    VpnStatusOverlayFields fields;
    fields.title = "Connected";
    fields.duration = seconds.front();
    auto* ticking = show(fields, 420);
    ScaleDownText& clock = ticking->timer();
    ASSERT_EQ(clock.get_direction(), direction);
    // Its figures' shadows are blurred and their glyphs known before the
    // first tick, as on the main screen after a second.
    nelvo::uitest::pumpUntil([&] {
      const int before = ScaleDownText::glyphShadowsBlurred();
      nelvo::uitest::settle();
      return ScaleDownText::glyphShadowsBlurred() == before;
    });
    // The one laid out afresh, in a window of its own of the same width,
    // beside the other: the display keeps no pixels of a covered window.
    Gtk::Window freshWindow;
    freshWindow.set_default_size(420, 400);
    freshWindow.resize(420, 400);
    int left = 0, top = 0;
    window->get_position(left, top);
    // Moved clear of the test's window, with a gap of 40 px, so that neither covers the other.
    freshWindow.move(left + window->get_allocated_width() + 40, top);
    // Read after the clock has settled, so the shaping for its first text is not counted against
    // the ticks.
    const int shaped = clock.layoutsShaped();
    for (const auto second : seconds) {
      const int renders = clock.renderCount();
      ticking->setDuration(second);
      const std::string text = FormatUtils::formatDuration(second);
      SCOPED_TRACE(text);
      if (freshWindow.get_child()) freshWindow.remove();
      fields.duration = second;
      // A new block for each second, so its clock has no earlier text to reuse and lays this one
      // out from the start.
      auto* fresh = Gtk::manage(new VpnStatusOverlay(freshWindow, fields));
      freshWindow.add(*fresh);
      freshWindow.show_all();
      ASSERT_TRUE(nelvo::uitest::pumpUntil([&] {
        // The first second is the one the block was built with, so setting it again need not cause
        // a rendering; waiting for one could run out the time. From the next second on, a new
        // rendering is required.
        return (clock.renderCount() > renders || second == seconds.front()) && fresh->timer().renderCount() > 0 &&
               freshWindow.get_mapped();
      }));
      while (gtk_events_pending()) gtk_main_iteration_do(false);
      ASSERT_EQ(clock.text(), text);
      ASSERT_EQ(fresh->timer().text(), text);
      // Stops the test if the sizes differ, since a comparison of bytes tells something only for
      // pictures of the same width.
      ASSERT_EQ(clock.get_allocated_width(), fresh->timer().get_allocated_width());
      EXPECT_TRUE(pixels(*window, clock) == pixels(freshWindow, fresh->timer())) << "drawn unlike a fresh layout";
    }
    // Checked once for all the steps of a direction: a single shaping in any of them would raise
    // the count.
    EXPECT_EQ(clock.layoutsShaped(), shaped) << "a tick of figures as wide shaped the text";
  }
}

TEST_F(VpnStatusOverlayTest, OnlyFiguresInPlaceOfFiguresOfTheSameAdvanceSpareTheShaping) {
  VpnStatusOverlayFields fields;
  fields.title = "Connected";
  auto* overlay = show(fields, 420);
  ScaleDownText& clock = overlay->timer();
  // Each case goes from one text to the next; "shapes" says whether that must lay the text out
  // again and "wider" whether it must ask for more room.
  struct Case {
    const char* from;
    const char* to;
    bool glyphShadows;
    bool shapes;
    bool wider;
  };
  // The day count may change as long as its letter and space stay where they are. "9:59" to
  // "10:00" adds a character, so nothing can be swapped in place. The last case repeats the first
  // with glyph shadows off, and that alone brings the shaping back.
  const Case cases[] = {
      {"00:00:09", "00:00:10", true, false, false},
      {"00:59:59", "01:00:00", true, false, false},
      {"1d 23:59:59", "2d 00:00:00", true, false, false},
      {"9:59", "10:00", true, true, true},
      {"00:00:09", "00:00:0x", true, true, false},  // not a figure
      // The style context blurs the shadows of a laid-out text.
      {"00:00:09", "00:00:10", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    clock.setGlyphShadows(c.glyphShadows);
    clock.setText(c.from);
    // Lets the first text be laid out and drawn before the counts are read, so that its own
    // shaping is not taken for that of the second.
    nelvo::uitest::settle();
    int minimum = 0, natural = 0;
    clock.get_preferred_width(minimum, natural);
    const int wide = natural;
    const int shaped = clock.layoutsShaped();
    const int renders = clock.renderCount();
    clock.setText(c.to);
    EXPECT_EQ(clock.text(), c.to) << "at once";
    // The text is new at once, but the drawing follows later, so the count of shapings is compared
    // only after the clock has been rendered again.
    ASSERT_TRUE(nelvo::uitest::pumpUntil([&] { return clock.renderCount() > renders; }));
    EXPECT_EQ(clock.layoutsShaped() > shaped, c.shapes);
    clock.get_preferred_width(minimum, natural);
    if (c.wider) {
      EXPECT_GT(natural, wide) << "the wider text asks for its room";
    } else if (!c.shapes) {
      // Width is left unchecked for the cases that shape without being marked wider: a letter in
      // place of a figure may have another width.
      EXPECT_EQ(natural, wide);
    }
  }
}

// The overlay on the main screen's background, as the status display shows it.
Gtk::Widget* onBackground(Gtk::Widget& page, VpnStatusOverlayFields fields) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* overlay = Gtk::manage(new VpnStatusOverlay(page, std::move(fields)));
  overlay->set_margin_top(120);
  overlay->set_margin_start(16);
  overlay->set_margin_end(16);
  column->pack_start(*overlay, false, false);
  return PremiumUiTokens::mainScreenBackground(column);
}

TEST(VpnStatusOverlayScreenshots, EveryFormInEveryLanguage) {
  // The fields are made by a function of the catalogue, so one state gives its words in each
  // captured language.
  struct State {
    const char* name;
    std::function<VpnStatusOverlayFields(const AppLocalizations&)> fields;
  };
  const State states[] = {
      {"zero_no_location",
       [](const AppLocalizations& l) {
         VpnStatusOverlayFields f;
         f.title = l.disconnected();
         f.subtitle = l.tapToConnect();
         // With a code that stands for no country and no action there is no pill, which is the
         // plainest form of the block.
         f.countryCode = "XX";
         return f;
       }},
      {"zero_choose_server",
       [](const AppLocalizations& l) {
         VpnStatusOverlayFields f;
         f.title = l.disconnected();
         f.subtitle = l.tapToConnectDragServers();
         // An action that does nothing is enough: its presence brings up the row that asks for a
         // server, and nothing is clicked here.
         f.onLocationTap = [] {};
         return f;
       }},
      {"zero_with_location",
       [](const AppLocalizations& l) {
         VpnStatusOverlayFields f;
         f.title = l.disconnected();
         f.locationLabel = "Frankfurt #1";
         f.catalogueServer = catalogueRow();
         f.onLocationTap = [] {};
         return f;
       }},
      {"running_clock",
       [](const AppLocalizations& l) {
         VpnStatusOverlayFields f;
         f.title = l.connected();
         f.subtitle = l.secureConnection();
         f.duration = 1h + 2min + 3s;
         f.locationLabel = "Amsterdam #2";
         f.connectionServer = connectedServer();
         f.onLocationTap = [] {};
         return f;
       }},
      {"running_days",
       [](const AppLocalizations& l) {
         VpnStatusOverlayFields f;
         f.title = l.connected();
         // The longest clock form together with a label too long for the pill. There is no action
         // and no subtitle, so the pill is the plain one.
         f.duration = 24h + 2h + 3min + 4s;
         f.locationLabel = "A very long server name that does not fit into the pill at all, Amsterdam #2";
         f.connectionServer = connectedServer();
         return f;
       }},
  };
  nelvo::testing::ScreenshotChecks checks;
  checks.untranslated = {"Frankfurt #1", "Amsterdam #2",
                         "A very long server name that does not fit into the pill at all, Amsterdam #2"};
  for (const State& state : states) {
    for (const auto& shot : nelvo::testing::captureScreenshots(
             "vpn_status_overlay", state.name,
             [&](Gtk::Widget& page) { return onBackground(page, state.fields(L10nX::l10n(page))); }, checks)) {
      std::vector<std::string> problems;
      // Only the state with the overlong label may report cut text, and only that kind of problem
      // is passed over there. In the other states a cut label is a failure like any other.
      for (const auto& p : shot.problems)
        if (std::string(state.name) != "running_days" || p.find("ellipsized") == std::string::npos)
          problems.push_back(p);
      EXPECT_TRUE(problems.empty()) << state.name << " " << shot.language << ": "
                                    << ::testing::PrintToString(problems);
    }
  }
}

}  // namespace

}  // namespace nelvo
