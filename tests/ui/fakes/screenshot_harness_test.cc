// The harness's own checks: a message left in English in the German or
// Arabic picture, and a named widget of the wrong size, are reported.
#include "tests/fakes/screenshot_harness.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"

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

}  // namespace
