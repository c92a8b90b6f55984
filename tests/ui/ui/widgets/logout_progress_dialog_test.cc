/*
 * Tests the dialog shown while the user signs out. The first test opens it from a pushed page and
 * checks that neither a click outside nor Escape closes it, while replacing the navigator's stack
 * removes it and lets the awaiting coroutine go on. The second takes pictures over a page filled
 * with text and compares the dialog's two texts with the translations for each picture's language.
 */
#include "ui/widgets/logout_progress_dialog.h"

#include <gtest/gtest.h>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"

namespace nelvo {
namespace {

using LogoutDialog = LogoutProgressDialog;

// Sets the flag once show() has finished, which makes the end of the dialog visible to the test.
// The flag is written through a pointer, so it has to outlive the spawned task.
platform::Task<void> showInto(Gtk::Widget* context, bool* removed) {
  co_await LogoutDialog::show(*context);
  *removed = true;
}

class LogoutProgressDialogTest : public uitest::RootOverlayFixture {
 protected:
  void pressEscape() {
    uitest::pressKey(*window, GDK_KEY_Escape);
  }
};

TEST_F(LogoutProgressDialogTest, NothingTheUserDoesClosesItAndAStackReplacementRemovesIt) {
  attachRootKey();
  (void)navigator->pushNamed("other");
  uitest::settle();
  bool removed = false;
  // Runs up to the await inside show() and stays there, so `removed` remains false for as long as
  // the dialog is open.
  platform::spawn(showInto(navigator->currentPage(), &removed));
  uitest::settle();
  ASSERT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(topContent()->get_name(), LogoutDialog::kName);
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(topContent(), LogoutDialog::kTitleName)->get_text(), "Signing out…");
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(topContent(), LogoutDialog::kSubtitleName)->get_text(),
            "Clearing your session on this device");
  EXPECT_TRUE(uitest::findNamed<Gtk::Spinner>(topContent(), LogoutDialog::kSpinnerName)->property_active());

  clickOutside();
  pressEscape();
  EXPECT_EQ(overlay->openModalCount(), 1u);
  EXPECT_FALSE(removed);

  // The dialog belongs to the page stack it was opened over: replacing the stack closes the modal
  // and resumes showInto().
  navigator->replaceStackNamed({"home"});
  uitest::settle();
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_TRUE(removed);
  EXPECT_EQ(navigator->routeNames(), std::vector<std::string>{"home"});
}

TEST(LogoutProgressDialogScreenshots, SigningOut) {
  test::AppTestEnv env;
  auto shots = testing::captureScreenshots(LogoutDialog::kName, "signing_out", [](Gtk::Widget& page) -> Gtk::Widget* {
    // Something behind the card to blur: the settings page's rows it is
    // opened from, in the picture's language.
    const AppLocalizations& l = L10nX::l10n(page);
    auto* backdrop = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    for (const std::string& text : {l.settings(), l.language(), l.appearance(), l.notifications(), l.vpnProfiles(),
                                    l.vpnPassword(), l.privacyAndData(), l.referrals(), l.support(), l.logs(),
                                    l.clearAllCache(), l.logout()}) {
      auto* line = Gtk::manage(new Gtk::Label(text));
      line->get_style_context()->add_class("title-large");
      backdrop->pack_start(*line, Gtk::PACK_SHRINK);
    }
    dynamic_cast<Gtk::Box&>(page).pack_start(*backdrop, true, true);
    backdrop->show_all();
    // The rows are laid out before the dialog opens, so there is already a drawn page behind it.
    uitest::settle();
    platform::spawn(LogoutDialog::show(page));
    return nullptr;
  });
  for (const auto& shot : shots) {
    const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
    EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
    // Guards the end() - 2 below, which would be out of range with fewer than two texts.
    ASSERT_GE(shot.texts.size(), 2u);
    // The backdrop's rows are collected too, so only the last two texts, the dialog's title and
    // subtitle, are compared.
    EXPECT_EQ(std::vector<std::string>(shot.texts.end() - 2, shot.texts.end()),
              (std::vector<std::string>{l.signingOut(), l.signingOutSubtitle()}));
  }
}

}  // namespace
}  // namespace nelvo
