// The harness's own checks: a message left in English in the German or
// Arabic picture, a named widget of the wrong size, a text or control that
// the window's bottom edge cuts, and an error, hint or field label that does
// not read on what is drawn behind it, are reported.
#include "tests/fakes/screenshot_harness.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/ui/css.h"
#include "platform/ui/text_role.h"

using nelvo::testing::captureScreenshots;
using nelvo::testing::ExpectedSize;
using nelvo::testing::ScreenshotChecks;
using nelvo::testing::ScreenshotShot;

namespace {

bool mentions(const ScreenshotShot& shot, const std::string& what) {
  return std::any_of(shot.problems.begin(), shot.problems.end(),
                     [&](const std::string& p) { return p.find(what) != std::string::npos; });
}

// One label with the English text, one with the language's own text.
Gtk::Widget* twoLabels(Gtk::Widget& page) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* english = Gtk::manage(new Gtk::Label(nelvo::lookupAppLocalizations("en")->chooseAServer()));
  english->set_name("english_label");
  auto* own = Gtk::manage(new Gtk::Label(nelvo::L10nX::l10n(page).cancelConnection()));
  own->set_name("own_label");
  box->pack_start(*english, false, false);
  box->pack_start(*own, false, false);
  box->show_all();
  return box;
}

TEST(ScreenshotHarnessTest, EnglishTextInOtherLanguagesIsReported) {
  for (const auto& shot : captureScreenshots("harness_check", "english_left", twoLabels)) {
    SCOPED_TRACE(shot.language);
    EXPECT_EQ(mentions(shot, "english_label: shows the English text"), shot.language != "en")
        << ::testing::PrintToString(shot.problems);
    EXPECT_FALSE(mentions(shot, "own_label")) << ::testing::PrintToString(shot.problems);
  }
  ScreenshotChecks allowed;
  allowed.untranslated = {nelvo::lookupAppLocalizations("en")->chooseAServer()};
  for (const auto& shot : captureScreenshots("harness_check", "english_allowed", twoLabels, allowed)) {
    EXPECT_TRUE(shot.problems.empty()) << shot.language << ": " << ::testing::PrintToString(shot.problems);
  }
}

TEST(ScreenshotHarnessTest, StatedSizesAreChecked) {
  auto square = [](Gtk::Widget&) -> Gtk::Widget* {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* area = Gtk::manage(new Gtk::DrawingArea());
    area->set_name("square");
    area->set_size_request(42, 42);
    area->set_halign(Gtk::ALIGN_START);
    box->pack_start(*area, false, false);
    box->show_all();
    return box;
  };
  ScreenshotChecks right;
  right.sizes = {ExpectedSize{"square", 42, 42}};
  for (const auto& shot : captureScreenshots("harness_check", "size_right", square, right)) {
    EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
  }
  ScreenshotChecks wrong;
  wrong.sizes = {ExpectedSize{"square", 40, 42}, ExpectedSize{"missing", 1, 1}};
  wrong.desktopFrame = true;
  for (const auto& shot : captureScreenshots("harness_check", "size_wrong", square, wrong)) {
    EXPECT_TRUE(mentions(shot, "square: 42 x 42 px, expected 40 x 42")) << ::testing::PrintToString(shot.problems);
    EXPECT_TRUE(mentions(shot, "missing: not shown")) << ::testing::PrintToString(shot.problems);
  }
}

// `probe` placed `above` pixels down the page (810 px below the framed
// window's title strip), asking the window for no room of its own.
Gtk::Widget* pushedDown(Gtk::Widget* probe, int above) {
  auto* layout = Gtk::manage(new Gtk::Layout());
  layout->set_hexpand(true);
  layout->set_vexpand(true);
  probe->set_size_request(200, 40);
  layout->put(*probe, 20, above);
  layout->show_all();
  return layout;
}

TEST(ScreenshotHarnessTest, TheWindowsBottomEdgeCutsTextsAndControls) {
  struct Case {
    const char* label;
    int above;           // room above the probe
    bool button;         // a button instead of a label
    const char* expect;  // a problem that must be reported, or null for none
  };
  // The content area is 810 px: the 32 px title strip takes the rest of 842.
  const Case cases[] = {
      {"a label well inside", 700, false, nullptr},
      {"a label across the bottom edge", 800, false, "cut by the bottom of the window"},
      {"a button across the bottom edge", 790, true, "cut by the bottom of the window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto factory = [&c](Gtk::Widget&) -> Gtk::Widget* {
      Gtk::Widget* probe = nullptr;
      if (c.button) probe = Gtk::manage(new Gtk::Button());
      else probe = Gtk::manage(new Gtk::Label("NelvoVPN"));
      return pushedDown(probe, c.above);
    };
    ScreenshotChecks checks;
    checks.untranslated = {"NelvoVPN"};
    for (const auto& shot : captureScreenshots("harness_check", "bottom_edge", factory, checks)) {
      if (c.expect) EXPECT_TRUE(mentions(shot, c.expect)) << ::testing::PrintToString(shot.problems);
      else EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
    }
  }
}

TEST(ScreenshotHarnessTest, RoleTextsMustReadOnTheirGround) {
  struct Case {
    const char* label;
    const char* ground;
    const char* ink;
    int size, weight;
    nelvo::platform::TextRole role;
    bool readable;
  };
  // Ratios: red #E53935 on blue #005CE5 1.4:1, on yellow #F7C80A 2.7:1;
  // white on the blue 5.7:1; near-black on the yellow 12.5:1.
  const Case cases[] = {
      {"red error on blue", "#005CE5", "#E53935", 13, 600, nelvo::platform::TextRole::kError, false},
      {"red hint on yellow", "#F7C80A", "#E53935", 12, 400, nelvo::platform::TextRole::kHint, false},
      {"large bold red on yellow is still under 3:1", "#F7C80A", "#E53935", 24, 700,
       nelvo::platform::TextRole::kFieldLabel, false},
      {"white error on blue", "#005CE5", "#FFFFFF", 13, 600, nelvo::platform::TextRole::kError, true},
      {"near-black hint on yellow", "#F7C80A", "#0A0A0A", 12, 400, nelvo::platform::TextRole::kHint, true},
      {"large amber label on blue reads at 3:1", "#003A94", "#E19213", 24, 700,
       nelvo::platform::TextRole::kFieldLabel, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto factory = [&c](Gtk::Widget&) -> Gtk::Widget* {
      auto* ground = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      nelvo::platform::setWidgetCss(*ground, std::string("background-color: ") + c.ground + ";");
      auto* text = Gtk::manage(new Gtk::Label("NelvoVPN"));
      text->set_name("role_text");
      nelvo::platform::markTextRole(*text, c.role);
      nelvo::platform::setWidgetCss(*text, std::string("color: ") + c.ink + "; font-size: " + std::to_string(c.size) +
                                               "px; font-weight: " + std::to_string(c.weight) + ";");
      ground->pack_start(*text, true, true);
      ground->show_all();
      return ground;
    };
    ScreenshotChecks checks;
    checks.untranslated = {"NelvoVPN"};
    for (const auto& shot : captureScreenshots("harness_check", "contrast", factory, checks)) {
      ASSERT_EQ(shot.contrasts.size(), 1u);
      EXPECT_EQ(mentions(shot, "role_text: contrast"), !c.readable) << ::testing::PrintToString(shot.problems);
    }
  }
}

}  // namespace
