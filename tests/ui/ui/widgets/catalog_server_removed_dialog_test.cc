/*
 * Takes the removed-server notice from a report to its closing, on virtual time. A report reaches
 * the binder through the callback slot of the feedback service; 200 ms later the notice opens on
 * the root overlay, and the prompt gate counts one more until it closes. The binder and the
 * feedback service keep state that outlives a test, so both are reset around each fixture test,
 * while the gate's count is compared with its value at the start. The last test captures the named
 * and the generic notice in the app's languages.
 */
#include "ui/widgets/catalog_server_removed_dialog.h"

#include <gtest/gtest.h>

#include "app_services.h"
#include "core/ads/ad_prompt_gate.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"

namespace nelvo {
namespace {

using RemovedDialog = CatalogServerRemovedDialog;
using Binder = CatalogServerRemovedUiBinder;
using nelvo::CatalogFeedbackApiService;
using platform::Millis;

void resetPromptState() {
  Binder::resetForTesting();
  CatalogFeedbackApiService::resetForTesting();
}

class CatalogServerRemovedDialogTest : public uitest::RootOverlayFixture {
 protected:
  // The reset comes before the fixture is built, so a notice left pending by an earlier test
  // cannot make the binder drop this test's first report. TearDown mirrors the order: the overlay
  // goes first, then the state.
  void SetUp() override {
    resetPromptState();
    RootOverlayFixture::SetUp();
    Binder::bind();
  }
  void TearDown() override {
    RootOverlayFixture::TearDown();
    resetPromptState();
  }
  void report(std::optional<std::string> label) {
    AppServices::current().catalogFeedback().notifyServerRemoved("srv-1", label);
  }
  // Gives an empty string when no notice is open, so a missing title fails the comparison instead
  // of crashing.
  std::string shownTitle() const {
    auto* title = uitest::findNamed<Gtk::Label>(topContent(), RemovedDialog::kTitleName);
    return title ? title->get_text() : "";
  }
  platform::ScopedVirtualClock clock;
};

TEST_F(CatalogServerRemovedDialogTest, ReportsWhileWaitingOrShowingAreDroppedAndTheCountReturns) {
  attachRootKey();
  AdPromptGate::raise();  // another prompt is already counted
  const int before = AdPromptGate::count();
  // The spaces around the label are there to be trimmed; the title below is expected without them.
  report("  Germany · Berlin ");
  clock->advance(Millis(50));
  report("Second");
  // 50 + 149 makes 199 ms since the first report. The second report came at 50 ms; had it
  // restarted the wait, the notice would be due at 250 and not with the next millisecond.
  clock->advance(Millis(149));
  pumpUi();
  EXPECT_EQ(overlay->openModalCount(), 0u);  // still inside the 200 ms
  clock->advance(Millis(1));
  pumpUi();
  ASSERT_EQ(overlay->openModalCount(), 1u);
  // U+2068 and U+2069 isolate the label's text direction, so a name in another script cannot
  // reorder the sentence around it.
  EXPECT_EQ(shownTitle(), "Removed \u2068Germany · Berlin\u2069 from your list");
  EXPECT_EQ(AdPromptGate::count(), before + 1);
  EXPECT_FALSE(AppServices::current().catalogFeedback().catalogRemovedNoticePending);
  EXPECT_TRUE(Binder::isShowing());
  // The mascot keeps its slot whether or not the picture is there.
  auto* mascot = uitest::findNamed(topContent(), RemovedDialog::kMascotName);
  ASSERT_TRUE(mascot);
  EXPECT_EQ(mascot->get_allocated_width(), RemovedDialog::kMascotSize);
  EXPECT_EQ(mascot->get_allocated_height(), RemovedDialog::kMascotSize);

  report("While showing");
  // Longer than the 200 ms wait, so a report that had been queued instead of dropped would have
  // opened a second notice by now.
  clock->advance(Millis(300));
  pumpUi();
  EXPECT_EQ(overlay->openModalCount(), 1u);

  uitest::clickThroughServer(*uitest::findNamed(topContent(), RemovedDialog::kGotItName), *window);
  clock->runPending();
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_EQ(AdPromptGate::count(), before);
  EXPECT_FALSE(Binder::isShowing());

  // A new report after it closed shows a new notice; a tap outside closes it.
  report(std::nullopt);
  clock->advance(Millis(200));
  pumpUi();
  ASSERT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(shownTitle(), "That server isn't available");
  clickOutside();
  clock->runPending();
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_EQ(AdPromptGate::count(), before);
  // Balances the raise at the top; the count is shared by the whole process and would stay one too
  // high for later tests.
  AdPromptGate::lower();
}

// attachRootKey() is left out on purpose, so the wait ends with nowhere to show the notice. The
// count and both flags still have to return, or later reports would be dropped as if a notice were
// open.
TEST_F(CatalogServerRemovedDialogTest, WithoutARootContextTheStateStillReturns) {
  const int before = AdPromptGate::count();
  report("Nowhere");
  clock->advance(Millis(200));
  pumpUi();
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_EQ(AdPromptGate::count(), before);
  EXPECT_FALSE(Binder::isShowing());
  EXPECT_FALSE(AppServices::current().catalogFeedback().catalogRemovedNoticePending);
}

TEST_F(CatalogServerRemovedDialogTest, ASecondBindKeepsTheFirstCallback) {
  attachRootKey();
  int direct = 0;
  auto& slot = AppServices::current().catalogFeedback().onCatalogServerRemoved;
  // Keeps the binder's own callback so that it can be put back at the end. The counter then stands
  // in the slot, and if the second bind() replaced it, direct would stay 0.
  auto bound = slot;
  slot = [&direct](const std::string&, const std::optional<std::string>&) { ++direct; };
  Binder::bind();
  report("x");
  EXPECT_EQ(direct, 1);
  slot = bound;
}

TEST_F(CatalogServerRemovedDialogTest, LabelsAreShownAsPlainText) {
  attachRootKey();
  report("<b>Lab</b> & <i>co</i>");
  clock->advance(Millis(200));
  pumpUi();
  auto* title = uitest::findNamed<Gtk::Label>(topContent(), RemovedDialog::kTitleName);
  ASSERT_TRUE(title);
  EXPECT_FALSE(title->get_use_markup());
  EXPECT_EQ(title->get_text(), "Removed \u2068<b>Lab</b> & <i>co</i>\u2069 from your list");
}

TEST(CatalogServerRemovedDialogScreenshots, NamedAndGeneric) {
  test::AppTestEnv env;
  for (const char* state : {"named", "generic"}) {
    const bool named = std::string(state) == "named";
    auto shots = testing::captureScreenshots(RemovedDialog::kName, state, [named](Gtk::Widget& page) -> Gtk::Widget* {
      // The root key has to point at this page's navigator before the dialog is started, because
      // the dialog takes no page and finds its place through the key. It arrives as an overlay, so
      // there is no widget to return.
      platform::Navigator::of(page)->setKey(&rootNavigatorKey());
      platform::spawn(showCatalogServerRemovedDialog(named ? std::optional<std::string>("Deutschland · Frankfurt am Main")
                                                           : std::nullopt));
      return nullptr;
    });
    for (const auto& shot : shots) {
      const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
      EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
      const std::string title =
          named ? l.catalogRemovedTitleNamed("\u2068Deutschland · Frankfurt am Main\u2069") : l.catalogRemovedTitle();
      EXPECT_EQ(shot.texts,
                (std::vector<std::string>{title, l.catalogRemovedBody(), l.catalogRemovedThanks(), l.gotIt()}))
          << shot.path;
    }
  }
}

}  // namespace
}  // namespace nelvo
