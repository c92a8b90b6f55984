/*
 * Publishes connection, expiry and leak events on the application bus and checks what the
 * notification listener does with them in a real window. The fixture puts recording and counting
 * actions into the services, and a short run of the loop after every publish lets the handlers
 * finish before the results are read. The second test takes those actions away and rebuilds the
 * tree around a navigator and an overlay, so the same failure event has to end in a real dialog.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/ui_test_support.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "ui/components/app_notification_listener.h"
#include "ui/widgets/vpn_connection_failed_dialog.h"

namespace nelvo {
using namespace nelvo::platform;

namespace {

// Stands in for the actions that return a task. The counter is passed by pointer, so it must
// outlive the task; here it is a fixture member.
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
    // The recording actions go in before the listener is built, so the first event already finds
    // them.
    env.services().notificationActions = a;
    page = Gtk::manage(new Gtk::Label("page"));
    listener = Gtk::manage(new AppNotificationListener(*page));
    window->add(*listener);
    L10nX::attach(*window, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
    showWindow();
  }
  void publishAndSettle(AppEventPtr e) {
    AppServices::current().eventBus().publish(std::move(e));
    // A fixed stretch of loop time rather than a wait for a condition, because several
    // expectations are that nothing happened.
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
  // Neither an "auth_denied" failure nor a lease exception may reach the dialog action; the TLS
  // failure that follows is the first one shown.
  EXPECT_TRUE(shown.empty());
  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(false, std::string("TLS handshake failed")));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("VPN connection failed|", 0), 0u);

  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(true));
  EXPECT_EQ(cleared, 1);
  // The predicate from SetUp answers false for "monitor", and the pending notice is cleared (1
  // becomes 2). For "surface" it answers true and the count stays at 2.
  publishAndSettle(std::make_shared<VpnTunnelSessionExpiredEvent>(false, false, false, "monitor"));
  EXPECT_EQ(cleared, 2);
  publishAndSettle(std::make_shared<VpnTunnelSessionExpiredEvent>(true, false, false, "surface"));
  EXPECT_EQ(cleared, 2);
  publishAndSettle(std::make_shared<VpnLeakDetectedEvent>(std::vector<std::string>{"dns"}));
  EXPECT_EQ(leaks, 1);
}

// Without a dialog action the listener opens the connection-failed dialog
// above the root navigator; the main screen's own call for the same failure
// then adds none.
TEST_F(AppNotificationListenerTest, AFailedConnectionEventAndADirectCallGiveOneDialog) {
  VpnConnectionFailedDialog::resetForTesting();
  // A GTK window holds one child, so the listener from SetUp has to leave before the overlay can
  // go in.
  window->remove();
  auto* nav = Gtk::manage(new platform::Navigator());
  nav->addRoute("home", [this](const platform::RouteSettings&) -> Gtk::Widget* {
    page = Gtk::manage(new Gtk::Label("page"));
    listener = Gtk::manage(new AppNotificationListener(*page));
    listener->show_all();
    return listener;
  });
  nav->setKey(&rootNavigatorKey());
  auto* overlay = Gtk::manage(new platform::Overlay(nav));
  overlay->setTransitionDuration(0);
  window->add(*overlay);
  window->show_all();
  (void)nav->pushNamed("home");
  uitest::settle();
  // Emptied after the listener was built, so the test counts on the actions being looked up when
  // an event arrives.
  env.services().notificationActions = {};

  publishAndSettle(std::make_shared<VpnConnectionCompletedEvent>(false, std::string("TLS handshake failed")));
  EXPECT_EQ(overlay->openModalCount(), 1u);
  platform::spawn(VpnConnectionFailedDialog::show("TLS handshake failed", "VPN connection failed"));
  uitest::settle();
  ASSERT_EQ(overlay->openModalCount(), 1u);
  auto* dialog = overlay->topModal()->content();
  EXPECT_EQ(dialog->get_name(), VpnConnectionFailedDialog::kName);
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(dialog, VpnConnectionFailedDialog::kTitleName)->get_text(),
            "VPN connection failed");
  EXPECT_FALSE(uitest::findNamed<Gtk::Label>(dialog, VpnConnectionFailedDialog::kMessageName)->get_text().empty());
  uitest::clickThroughServer(*uitest::findNamed(dialog, VpnConnectionFailedDialog::kOkName), *window);
  EXPECT_EQ(overlay->openModalCount(), 0u);
  // The key is shared beyond this test, so it must not keep pointing at this navigator.
  nav->setKey(nullptr);
  VpnConnectionFailedDialog::resetForTesting();
}

}  // namespace

}  // namespace nelvo
