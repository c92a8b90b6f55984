#pragma once
// The application started signed out in a real root view: the entry gate
// shows the sign-in screen, and FakeNelvoService answers the account and
// tunnel calls of `user` and `vpn` through the real account service, stores
// and credential file.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/io/preferences.h"
#include "platform/ui/form_field.h"
#include "platform/ui/navigator.h"
#include "platform/ui/screen.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/screens/auth/unified_login_screen.h"

namespace nelvo {

class SignedOutAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed.serveAccount(user, vpn);
    platform::Preferences::instance().setBool(NelvoOnboardingStore::kCompletedKey, true);
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, true);
  }

  // Starts the root view; the sign-in screen once the gate shows it.
  UnifiedLoginScreen* startSignedOut() {
    if (!bed.start()) return nullptr;
    app = bed.app();
    if (!startuptest::pumpRealUntil([&] { return screen() != nullptr; }, 30000)) return nullptr;
    uitest::settle();
    return screen();
  }
  Gtk::Widget* page() { return app->navigator()->currentPage(); }
  UnifiedLoginScreen* screen() {
    return page() ? platform::Screen::findNamed<UnifiedLoginScreen>(*page(), UnifiedLoginScreen::kName) : nullptr;
  }
  platform::FormTextField* field(const char* name) {
    return uitest::findNamed<platform::FormTextField>(screen(), name);
  }
  // The sign-in screen's error line as shown (empty while hidden).
  std::string errorText() {
    auto* l = uitest::findNamed<Gtk::Label>(screen(), UnifiedLoginScreen::kErrorName);
    return l && l->get_mapped() ? std::string(l->get_text()) : std::string();
  }
  bool mainShown() { return page() && platform::Screen::findNamed(*page(), "MainScreen"); }
  const AppLocalizations& en() { return AppLocalizations::forLocale("en"); }

  test::FakeNelvoService service;
  test::AppTestEnv env;
  startuptest::RootViewBed bed{env, service};
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  NelvoVPNApp* app = nullptr;
};

}  // namespace nelvo
