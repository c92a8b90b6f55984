/*
 * Checks when the dialog for a failed connection opens, what it says and when it stays away. The
 * dialog keeps its state, whether it is showing and when it last opened, outside any window, so
 * each test starts and ends with a reset. The fixture's show() starts the dialog and lets the
 * window settle, while a virtual clock moves time, so the two quiet seconds are tested to the
 * millisecond. A dialog can open only once a navigator is under the root key, which is why most
 * tests begin with attachRootKey(). The last test captures the dialog in each language and
 * compares its texts.
 */
#include "ui/widgets/vpn_connection_failed_dialog.h"

#include <gtest/gtest.h>

#include "core/error_handling/error_catalog.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/kit_icon.h"

namespace nelvo {
namespace {

using Dialog = VpnConnectionFailedDialog;
using platform::Millis;

class VpnConnectionFailedDialogTest : public uitest::RootOverlayFixture {
 protected:
  // The reset comes first, so a dialog opened by an earlier test can neither count as showing nor
  // hold back the first one here.
  void SetUp() override {
    Dialog::resetForTesting();
    RootOverlayFixture::SetUp();
  }
  // The window goes first and the reset comes last, so whatever closing the window leaves in the
  // dialog's state is wiped too.
  void TearDown() override {
    RootOverlayFixture::TearDown();
    Dialog::resetForTesting();
  }
  // The dialog's task is started and left to run, not waited for, so the test goes on while the
  // dialog is open.
  void show(const std::string& message, const std::string& title = "VPN connection failed") {
    platform::spawn(Dialog::show(message, title));
    uitest::settle();
  }
  std::string shownMessage() const {
    auto* label = uitest::findNamed<Gtk::Label>(topContent(), Dialog::kMessageName);
    return label ? label->get_text() : "";
  }
  platform::ScopedVirtualClock clock;
};

TEST_F(VpnConnectionFailedDialogTest, OneAtATimeAndQuietForTwoSecondsAfterOpening) {
  attachRootKey();
  show("first");
  ASSERT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(shownMessage(), "first");
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(topContent(), Dialog::kTitleName)->get_text(), "VPN connection failed");
  auto* tile = uitest::findNamed<Gtk::Box>(topContent(), Dialog::kTileName);
  ASSERT_TRUE(tile);
  auto* icon = dynamic_cast<KitIcon*>(tile->get_center_widget());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->iconName(), "wifi_off");
  EXPECT_EQ(icon->color(), PremiumUiTokens::kDestructiveRed);

  // Five seconds are well past the quiet time, so what holds the second dialog back here is that
  // the first is still open.
  clock->advance(Millis(5000));
  show("second, while open");
  EXPECT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(shownMessage(), "first");

  // Closed by its button; the window counts from the first opening.
  uitest::clickThroughServer(*uitest::findNamed(topContent(), Dialog::kOkName), *window);
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_FALSE(Dialog::isShowing());

  show("third");
  ASSERT_EQ(overlay->openModalCount(), 1u);  // 5 s after the first
  uitest::clickThroughServer(*uitest::findNamed(topContent(), Dialog::kOkName), *window);

  // 1900 ms and then 100 ms make exactly 2000 after the third opening, so the limit itself already
  // lets a dialog through. The refused call in between must not restart the count: if it did, only
  // 100 ms would have passed and the last dialog would stay away.
  clock->advance(Millis(1900));
  show("too soon");
  EXPECT_EQ(overlay->openModalCount(), 0u);
  clock->advance(Millis(100));
  show("at two seconds");
  ASSERT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(shownMessage(), "at two seconds");

  // A tap outside closes it too.
  clickOutside();
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_FALSE(Dialog::isShowing());
}

TEST_F(VpnConnectionFailedDialogTest, WithoutARootContextNothingShowsAndTheWindowDoesNotStart) {
  show("no context yet");
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_FALSE(Dialog::lastShown());
  // No time is moved between the two calls. Had the refused call started the quiet time, the
  // second dialog would not open.
  attachRootKey();
  show("now there is one");
  ASSERT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(shownMessage(), "now there is one");
}

TEST_F(VpnConnectionFailedDialogTest, TheWallClockSetBackDoesNotHideTheDialog) {
  attachRootKey();
  show("first");
  clickOutside();
  // The wall clock goes back an hour while two real seconds pass. Measured by the wall clock, the
  // time since the first dialog would be 2 - 3600 = -3598 seconds, and the dialog would stay away
  // for about an hour.
  clock->jumpWall(Millis(-3600'000));
  clock->advance(Millis(2000));
  show("after the clock moved back");
  EXPECT_EQ(overlay->openModalCount(), 1u);
}

// The texts are functions of the catalogue, not strings, because each state is captured in several
// languages and checked against each of them.
struct FailedDialogPicture {
  const char* state;
  std::string (*title)(const AppLocalizations&);
  std::string (*message)(const AppLocalizations&);
};

TEST(VpnConnectionFailedDialogScreenshots, GenericCodedAndTheErrorTitle) {
  test::AppTestEnv env;
  const FailedDialogPicture pictures[] = {
      {"generic", [](const AppLocalizations& l) { return l.notificationVpnConnectionFailedTitle(); },
       [](const AppLocalizations& l) { return l.errConnectionFailed(); }},
      {"coded", [](const AppLocalizations& l) { return l.notificationVpnConnectionFailedTitle(); },
       [](const AppLocalizations& l) { return l.errConnectionFailed() + " (#002)"; }},
      // A connect without a server: the "Error" title and the generic code.
      {"error_title", [](const AppLocalizations& l) { return l.error(); },
       [](const AppLocalizations& l) {
         return ErrorCatalog::withGenericCode(l.pleaseSelectServerFirst(), ErrorCatalog::kGeneric);
       }},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.state);
    Dialog::resetForTesting();
    auto shots = testing::captureScreenshots(Dialog::kName, picture.state, [&picture](Gtk::Widget& page) -> Gtk::Widget* {
      // Puts the root key on the navigator of the page being captured, so the dialog opens over
      // that page and not over the one of the language before.
      platform::Navigator::of(page)->setKey(&rootNavigatorKey());
      const AppLocalizations& l = *L10nX::maybeL10n(page);
      platform::spawn(Dialog::show(picture.message(l), picture.title(l)));
      Dialog::resetForTesting();  // the next language opens its own
      // There is no page content to place: the dialog opened above is the picture.
      return nullptr;
    });
    for (const auto& shot : shots) {
      const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
      EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
      // The comparison covers the order as well: title, message, button, and no other text.
      EXPECT_EQ(shot.texts, (std::vector<std::string>{picture.title(l), picture.message(l), l.ok()})) << shot.path;
    }
  }
  // Clears the state left by the last picture, as these captures run without the fixture that
  // would do it.
  Dialog::resetForTesting();
}

}  // namespace
}  // namespace nelvo
