#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/events/app_event_bus.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/app_notification_listener.h"

using namespace nelvo;
using namespace nelvo::platform;

namespace {

platform::Task<void> count(int* n) {
  ++*n;
  co_return;
}

class AppNotificationListenerTest : public nelvo::uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    AppNotificationListener::Actions a;
    a.showConnectionFailed = [this](Gtk::Widget&, const std::string& message, const std::string& title) {
      shown.push_back(title + "|" + message);
    };
    a.clearPendingExpiryNotice = [this] { return count(&cleared); };
    a.persistLeakDetected = [this] { return count(&leaks); };
    a.shouldSurfaceExpiryAlert = [](const std::string& source, bool) { return source == "surface"; };
    env.services().notificationActions = a;
    page = Gtk::manage(new Gtk::Label("page"));
    listener = Gtk::manage(new AppNotificationListener(*page));
    window->add(*listener);
    L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
    showWindow();
  }
  void publishAndSettle(AppEventPtr e) {
    AppEventBus::instance().publish(std::move(e));
    uitest::pumpFor(30);
  }

  nelvo::test::AppTestEnv env;
  std::vector<std::string> shown;
  int cleared = 0;
  int leaks = 0;
  Gtk::Label* page = nullptr;
  AppNotificationListener* listener = nullptr;
};

TEST_F(AppNotificationListenerTest, ConnectionFailuresAndNotices) {
  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(false, std::string("auth_denied")));
  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(
      false, std::string("SessionLeaseConnectException: lease gone")));
  EXPECT_TRUE(shown.empty());
  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(false, std::string("TLS handshake failed")));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("VPN connection failed|", 0), 0u);

  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(true));
  EXPECT_EQ(cleared, 1);
  publishAndSettle(std::make_shared<VpnTunnelSessionExpiredEvent>(false, false, false, "monitor"));
  EXPECT_EQ(cleared, 2);
  publishAndSettle(std::make_shared<VpnTunnelSessionExpiredEvent>(true, false, false, "surface"));
  EXPECT_EQ(cleared, 2);
  publishAndSettle(std::make_shared<VpnLeakDetectedEvent>(std::vector<std::string>{"dns"}));
  EXPECT_EQ(leaks, 1);
}

// Without a dialog action the listener shows its own dialog above the page.
TEST_F(AppNotificationListenerTest, AFailureWithoutADialogActionShowsThePlainDialog) {
  window->remove();
  auto* nav = Gtk::manage(new platform::Navigator());
  nav->addRoute("home", [this](const platform::RouteSettings&) -> Gtk::Widget* {
    page = Gtk::manage(new Gtk::Label("page"));
    listener = Gtk::manage(new AppNotificationListener(*page));
    listener->show_all();
    return listener;
  });
  auto* overlay = Gtk::manage(new platform::Overlay(nav));
  overlay->setTransitionDuration(0);
  window->add(*overlay);
  window->show_all();
  (void)nav->pushNamed("home");
  uitest::settle();
  env.services().notificationActions = {};

  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(false, std::string("TLS handshake failed")));
  using Dialog = AppNotificationListener::MessageDialog;
  auto* dialog = uitest::findNamed(overlay, Dialog::kName);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(dialog, Dialog::kTitleName)->get_text(), "VPN connection failed");
  EXPECT_FALSE(uitest::findNamed<Gtk::Label>(dialog, Dialog::kMessageName)->get_text().empty());
  auto* ok = uitest::findNamed<Gtk::Button>(dialog, Dialog::kOkName);
  ASSERT_TRUE(ok);
  uitest::clickThroughServer(*ok, *window);
  EXPECT_EQ(overlay->openModalCount(), 0u);
}

TEST_F(AppNotificationListenerTest, ScreenshotsOfThePlainDialog) {
  auto shots = nelvo::testing::captureScreenshots("vpn_connection_failed_dialog", "failed", [](Gtk::Widget& page) -> Gtk::Widget* {
    const AppLocalizations& l = *L10nX::maybeL10n(page);
    platform::Overlay::of(page)->openDialog(Gtk::manage(new AppNotificationListener::MessageDialog(
        page, l.notificationVpnConnectionFailedTitle(), l.errConnectionFailed())));
    return nullptr;
  });
  for (const auto& shot : shots) {
    const AppLocalizations& l = AppLocalizations::forLocale(shot.language);
    EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
    EXPECT_EQ(shot.texts, (std::vector<std::string>{l.notificationVpnConnectionFailedTitle(), l.errConnectionFailed(), l.ok()}));
  }
}

}  // namespace
