// The harness's own checks: a message left in English in the German or
// Arabic picture, a text that is no message of the catalogue, named widgets
// that differ between the languages' pictures of a state, a named widget of
// the wrong size, a text or control that the window's bottom edge cuts, and
// a text, error outline or error icon that does not read on what is drawn
// behind it, are reported.
#include "tests/fakes/screenshot_harness.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/ui/css.h"
#include "platform/ui/form_field.h"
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

// A probe text in white: it reads on the page, so only the check under test speaks.
Gtk::Label* readable(Gtk::Label* label) {
  nelvo::platform::setWidgetCss(*label, "color: #FFFFFF;");
  return label;
}

// One label with the English text, one with the language's own text.
Gtk::Widget* twoLabels(Gtk::Widget& page) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* english = Gtk::manage(readable(new Gtk::Label(nelvo::lookupAppLocalizations("en")->chooseAServer())));
  english->set_name("english_label");
  auto* own = Gtk::manage(readable(new Gtk::Label(nelvo::L10nX::l10n(page).cancelConnection())));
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

TEST(ScreenshotHarnessTest, EveryTextComesFromTheLanguagesCatalogue) {
  struct Case {
    const char* label;
    // The label's text in the picture's language.
    std::function<std::string(const std::string& language)> text;
    std::vector<std::string> data;
    // The problem each language's picture must report, or empty for none.
    std::function<std::string(const std::string& language)> expect;
  };
  const auto none = [](const std::string&) { return std::string(); };
  const Case cases[] = {
      {"a message with its argument in the language", [](const std::string& language) {
         return nelvo::lookupAppLocalizations(language)->activeServerBadge("Frankfurt");
       }, {}, none},
      {"the English message with its argument", [](const std::string&) {
         return nelvo::lookupAppLocalizations("en")->activeServerBadge("Frankfurt");
       }, {}, [](const std::string& language) {
         return language == "en" ? "" : "shows the English text \"Active · Frankfurt\"";
       }},
      // Reported once all three pictures are there: with the last one.
      {"a stand-in of the test", [](const std::string&) { return std::string("Settings row 1"); }, {},
       [](const std::string& language) {
         return language == "ar" ? "\"Settings row 1\": the same in every language's picture" : "";
       }},
      {"declared data", [](const std::string&) { return std::string("alice@example.com"); }, {"alice@example.com"}, none},
      {"a message line under a line of data", [](const std::string& language) {
         return "alice@example.com\n" + nelvo::lookupAppLocalizations(language)->cancelConnection();
       }, {"alice@example.com"}, none},
      {"numbers and times", [](const std::string&) { return std::string("12:04 · 3/5"); }, {}, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto factory = [&c](Gtk::Widget& page) -> Gtk::Widget* {
      auto* label = Gtk::manage(readable(new Gtk::Label(c.text(std::string(nelvo::L10nX::l10n(page).localeName())))));
      label->set_name("probe_text");
      label->show();
      return label;
    };
    ScreenshotChecks checks;
    checks.untranslated = c.data;
    for (const auto& shot : captureScreenshots("harness_check", "catalogue_texts", factory, checks)) {
      SCOPED_TRACE(shot.language);
      const std::string expected = c.expect(shot.language);
      if (expected.empty()) EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
      else EXPECT_TRUE(mentions(shot, expected)) << ::testing::PrintToString(shot.problems);
    }
  }
}

TEST(ScreenshotHarnessTest, AStateShowsTheSameNamedWidgetsInEveryLanguage) {
  auto factory = [](Gtk::Widget& page) -> Gtk::Widget* {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* always = Gtk::manage(readable(new Gtk::Label(nelvo::L10nX::l10n(page).cancelConnection())));
    always->set_name("always_here");
    box->pack_start(*always, false, false);
    // A button the English picture shows and the others do not.
    if (std::string(nelvo::L10nX::l10n(page).localeName()) == "en") {
      auto* power = Gtk::manage(new Gtk::Button());
      power->set_name("power_button");
      box->pack_start(*power, false, false);
    }
    box->show_all();
    return box;
  };
  const auto shots = captureScreenshots("harness_check", "names", factory);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(shots[0].problems.empty()) << ::testing::PrintToString(shots[0].problems);
  for (std::size_t i = 1; i < shots.size(); ++i) {
    EXPECT_TRUE(mentions(shots[i], "missing here: power_button")) << ::testing::PrintToString(shots[i].problems);
    EXPECT_FALSE(mentions(shots[i], "always_here")) << ::testing::PrintToString(shots[i].problems);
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
      else probe = Gtk::manage(readable(new Gtk::Label("NelvoVPN")));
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

TEST(ScreenshotHarnessTest, EveryTextMustReadOnItsGround) {
  struct Case {
    const char* label;
    const char* ground;
    const char* ink;
    int size, weight;
    std::optional<nelvo::platform::TextRole> role;  // none: any other text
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
      {"grey body text on blue", "#1159D8", "#B8C5D8", 14, 400, std::nullopt, false},
      {"white title on navy", "#0B1B3A", "#FFFFFF", 20, 700, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto factory = [&c](Gtk::Widget&) -> Gtk::Widget* {
      auto* ground = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      nelvo::platform::setWidgetCss(*ground, std::string("background-color: ") + c.ground + ";");
      auto* text = Gtk::manage(new Gtk::Label("NelvoVPN"));
      text->set_name("role_text");
      if (c.role) nelvo::platform::markTextRole(*text, *c.role);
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

// A field in its error look: the outline must read at 3:1 on the surface
// around it, as must the leading icon on the field's fill.
TEST(ScreenshotHarnessTest, ErrorOutlinesAndIconsMustReadOnTheirGround) {
  struct Case {
    const char* label;
    uint32_t error;  // the error colour of outline and icon
    bool readable;
  };
  // Red #E53935 on the blue #1159D8 1.95:1; a light pink #FFB4AB 5.1:1.
  const Case cases[] = {{"red on blue", 0xFFE53935u, false}, {"light pink on blue", 0xFFFFB4ABu, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto factory = [&c](Gtk::Widget&) -> Gtk::Widget* {
      auto* ground = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      nelvo::platform::setWidgetCss(*ground, "background-color: #1159D8;");
      nelvo::platform::FormTextFieldFields fields;
      fields.decoration.fill = nelvo::platform::Color{0xFF1159D8u};
      fields.decoration.textColor = nelvo::platform::Color{0xFFFFFFFFu};
      fields.decoration.labelColor = nelvo::platform::Color{0xFFFFFFFFu};
      fields.decoration.errorColor = nelvo::platform::Color{c.error};
      fields.decoration.errorTextColor = nelvo::platform::Color{0xFFFFFFFFu};
      fields.decoration.errorOutline = {nelvo::platform::Color{c.error}, 2};
      fields.decoration.showErrorBorder = true;
      fields.decoration.icon = [](nelvo::platform::Color color) -> Gtk::Widget* {
        auto* dot = Gtk::manage(new Gtk::DrawingArea());
        dot->set_size_request(20, 20);
        dot->signal_draw().connect([dot, color](const Cairo::RefPtr<Cairo::Context>& cr) {
          cr->set_source_rgba(color.redF(), color.greenF(), color.blueF(), color.opacity());
          cr->arc(dot->get_allocated_width() / 2.0, dot->get_allocated_height() / 2.0, 6, 0, 2 * M_PI);
          cr->fill();
          return true;
        });
        return dot;
      };
      auto* field = Gtk::manage(new nelvo::platform::FormTextField(std::move(fields)));
      field->set_name("probe_field");
      field->set_margin_top(40);
      field->set_margin_start(20);
      field->set_margin_end(20);
      ground->pack_start(*field, false, false);
      ground->show_all();
      return ground;
    };
    for (const auto& shot : captureScreenshots("harness_check", "error_outline", factory)) {
      SCOPED_TRACE(shot.language);
      EXPECT_EQ(mentions(shot, "probe_field error outline: contrast"), !c.readable)
          << ::testing::PrintToString(shot.problems);
      EXPECT_EQ(mentions(shot, "probe_field error icon: contrast"), !c.readable)
          << ::testing::PrintToString(shot.problems);
    }
  }
}

}  // namespace
