/*
 * Opens the contact dialog over a page inside a real Navigator and Overlay, then finds its buttons
 * by widget name and clicks them. Signed out, the help button must hand a web address to a
 * recording launcher; signed in, the support button must publish a navigation request on the app
 * event bus. After either click the dialog must have closed. Preferences, credentials and user
 * directories point into a temporary directory for the length of a test.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/temp_dir.h"
#include "tests/ui/ui_layer/ui_test_support.h"
#include "ui/components/contact_support_dialog.h"

using namespace nelvo;
using namespace nelvo::platform;

namespace {

// Searches depth first and stops at the first button with the name. A named widget that is not a
// button gives null without its children being searched, though its siblings still are.
Gtk::Button* findButton(Gtk::Widget* root, const std::string& name) {
  if (!root) return nullptr;
  if (root->get_name() == name) return dynamic_cast<Gtk::Button*>(root);
  if (auto* container = dynamic_cast<Gtk::Container*>(root))
    for (auto* child : container->get_children())
      if (auto* found = findButton(child, name)) return found;
  return nullptr;
}

class ContactSupportDialogTest : public nelvo::uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    UserDirs::setOverrideRoot(tmp.path() + "/root");
    Preferences::useFile(tmp.file("prefs.json"));
    AccountAuthService::resetForTesting();
    AuthStateStore::resetForTesting();
    UserModeStore::resetForTesting();
    SecureCredentialStore::useBackendForTesting(
        std::make_shared<LinuxFileCredentialBackend>(tmp.path() + "/config/com.nelvovpn.desktop", nullptr));
    AppConstants::setWebSiteUrlForTesting("https://web.example.test");
    ContactSupportDialog::setUrlLauncher(launcher);
    auto* nav = Gtk::manage(new Navigator());
    // The builder runs within pushNamed below and is what sets page; openDialog dereferences page,
    // so SetUp ends with a fatal check and a test does not run without it.
    nav->addRoute("home", [this](const RouteSettings&) -> Gtk::Widget* {
      page = Gtk::manage(new Gtk::Label("page"));
      page->show();
      return page;
    });
    overlay = Gtk::manage(new Overlay(nav));
    overlay->setTransitionDuration(0);
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
    uitest::settle();
    ASSERT_TRUE(page);
  }
  // The window goes first; then the overrides, which are process-wide, are undone so that they do
  // not reach later tests.
  void TearDown() override {
    WindowFixture::TearDown();
    ContactSupportDialog::setUrlLauncher(nullptr);
    AppConstants::setWebSiteUrlForTesting(std::nullopt);
    AccountAuthService::resetForTesting();
    SecureCredentialStore::useBackendForTesting(nullptr);
    Preferences::useFile(std::nullopt);
    UserDirs::setOverrideRoot(std::nullopt);
  }
  // Spawned rather than awaited, so control returns with the dialog open and its buttons can be
  // clicked. Gives null when no modal came up.
  Gtk::Widget* openDialog(std::optional<std::string> message) {
    spawn(ContactSupportDialog::show(*page, std::move(message)));
    uitest::settle();
    auto modal = overlay->topModal();
    return modal ? modal->content() : nullptr;
  }

  nelvo::test::TempDir tmp;
  std::shared_ptr<nelvo::testing::FakeUrlLauncher> launcher = std::make_shared<nelvo::testing::FakeUrlLauncher>();
  // Owned by their GTK parents through Gtk::manage, so the fixture must not delete them.
  Gtk::Label* page = nullptr;
  Overlay* overlay = nullptr;
};

TEST_F(ContactSupportDialogTest, SignedOutOffersOkAndGetHelp) {
  auto* dialog = openDialog(std::nullopt);
  ASSERT_TRUE(dialog);
  auto* ok = findButton(dialog, ContactSupportDialog::kOkName);
  auto* website = findButton(dialog, ContactSupportDialog::kWebsiteName);
  ASSERT_TRUE(ok && website);
  EXPECT_EQ(ok->get_label(), "OK");
  EXPECT_EQ(website->get_label(), "Get help");
  EXPECT_FALSE(findButton(dialog, ContactSupportDialog::kSupportName));
  EXPECT_TRUE(ok->get_mapped());
  website->clicked();
  uitest::pumpUntil([&] { return !launcher->launched.empty(); }, 2000);
  EXPECT_EQ(launcher->launched, std::vector<std::string>{"https://web.example.test/contact"});
  EXPECT_EQ(overlay->openModalCount(), 0u);
}

TEST_F(ContactSupportDialogTest, SignedInOffersTicketsAndTheWebsite) {
  AccountUser user;
  user.id = 3;
  user.email = "c@example.test";
  runTask(AccountAuthService::instance()._persistSession("tok-1", user, "login_dashboard"));
  std::vector<std::string> destinations;
  // Folds an event into "destination:message"; a request without a message would show as
  // "support_tickets:".
  auto sub = AppEventBus::instance().subscribeToType<NavigationRequestEvent>([&](const NavigationRequestEvent& e) {
    destinations.push_back(e.destination + ":" + e.parameters.value("message", ""));
  });

  // The two spaces at either end must survive: the message has to reach the tickets page
  // untrimmed, so two of them follow the colon in the expected string.
  auto* dialog = openDialog("  Your payment could not be matched.  ");
  ASSERT_TRUE(dialog);
  auto* ok = findButton(dialog, ContactSupportDialog::kOkName);
  auto* support = findButton(dialog, ContactSupportDialog::kSupportName);
  auto* website = findButton(dialog, ContactSupportDialog::kWebsiteName);
  ASSERT_TRUE(ok && support && website);
  EXPECT_EQ(ok->get_label(), "OK");
  EXPECT_EQ(support->get_label(), "Support");
  EXPECT_EQ(website->get_label(), "Visit website support");
  EXPECT_TRUE(support->get_mapped());

  support->clicked();
  uitest::pumpUntil([&] { return !destinations.empty(); }, 2000);
  EXPECT_EQ(destinations,
            std::vector<std::string>{"support_tickets:  Your payment could not be matched.  "});
  EXPECT_EQ(overlay->openModalCount(), 0u);
}

}  // namespace
