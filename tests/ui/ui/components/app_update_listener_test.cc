// The update dialog and the gates in a real window over the real root
// overlay, against the real update check on a loopback service.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/constants/app_constants.h"
#include "core/services/updates/app_update_block_coordinator.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/updates/desktop_update_service.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/screenshot_harness.h"
#include "ui/components/download_address_notice.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/fakes/update_api_fixtures.h"
#include "ui/components/app_update_listener.h"
#include "ui/components/desktop_mandatory_update_gate.h"
#include "ui/components/mandatory_update_gate.h"
#include "ui/components/update_dialog.h"
#include "ui/components/update_dialog_shell.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::UpdateApiFixtures;

// Hands the test's launcher to the services, so that addresses the product opens are recorded by
// the same object the test reads.
test::AppTestEnv::Options updateEnvOptions(std::shared_ptr<platform::UrlLauncher> launcher) {
  test::AppTestEnv::Options options;
  options.services.urlLauncher = std::move(launcher);
  return options;
}

// A bootstrap answer that demands version 9.0.0. The message and the store address are optional,
// so a test can tell a value that is absent from one that is present but blank.
NelvoBootstrapResult forcedUpdate(std::optional<std::string> message, std::optional<std::string> storeUrl) {
  NelvoBootstrapResult r;
  NelvoUpdateInfo u;
  u.isMandatory = true;
  u.latestVersion = "9.0.0";
  u.message = std::move(message);
  u.storeUrl = std::move(storeUrl);
  r.update = u;
  return r;
}

// Each test sets the service's answer first and then calls build(), because the cold check starts
// by itself once the window is up. The widgets, the update service and the coordinator are the
// real ones; the launcher and the loopback service are the fakes that the tests steer.
class AppUpdateListenerTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    env.useApi(service.baseUrl() + UpdateApiFixtures::kBasePath);
    AppConstants::setWebSiteUrlForTesting(std::string("https://www.nelvo.example"));
    // Errors from spawned tasks have no caller to catch them, so they are collected here. An
    // exception_ptr can't be read directly; it has to be rethrown to get at its text.
    platform::setAsyncErrorHook([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        errors.push_back(x.what());
      }
    });
  }
  void TearDown() override {
    // The window goes down while the error hook is still in place, so an error raised by the
    // closing widgets still has a receiver. The hook captures this fixture and must be gone before
    // the fixture is, and the site address is static state that would otherwise carry over into
    // the next test.
    listener = nullptr;
    WindowFixture::TearDown();
    platform::setAsyncErrorHook(nullptr);
    AppConstants::setWebSiteUrlForTesting(std::nullopt);
  }

  // The root as the program builds it: navigator, overlay, the wrapper.
  void build() {
    auto* nav = Gtk::manage(new platform::Navigator());
    nav->addRoute("home", [this](const platform::RouteSettings&) -> Gtk::Widget* {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      pageButton = Gtk::manage(new Gtk::Button("underneath"));
      pageButton->set_name("page_button");
      pageButton->signal_clicked().connect([this] { ++pageClicks; });
      box->pack_start(*pageButton, true, true);
      box->show_all();
      return box;
    });
    overlay = Gtk::manage(new platform::Overlay(nav));
    // Without a transition, dialogs and gates come and go at once, and the tests need not wait for
    // an animation.
    overlay->setTransitionDuration(0);
    AppUpdateListener::Sources sources;
    // The coordinator, update service, bootstrap state and lifecycle are handed over as plain
    // pointers, so they must outlive the listener. The launcher is shared.
    sources.coordinator = &coordinator();
    sources.updates = &updates();
    sources.bootstrap = &AppServices::current().bootstrapState();
    sources.lifecycle = &platform::AppLifecycle::instance();
    sources.urlLauncher = launcher;
    listener = Gtk::manage(new AppUpdateListener(overlay, *overlay, std::move(sources)));
    // Attached before the window is shown, so that the first texts the listener puts up already
    // find the English catalogue.
    L10nX::attach(*listener, lookupAppLocalizations("en"));
    window->add(*listener);
    showWindow();
    (void)nav->pushNamed("home");
    uitest::settle();
  }

  DesktopUpdateService& updates() { return env.services().desktopUpdateService(); }
  AppUpdateBlockCoordinator& coordinator() { return env.services().updateBlockCoordinator(); }
  platform::Preferences& prefs() { return platform::Preferences::instance(); }

  // The cold check's own run, as the wrapper starts it after the first frame.
  bool waitColdStartSettled() {
    // Either state ends the wait, so a check that leads to a dialog doesn't hold the helper until
    // its time limit.
    return uitest::pumpUntil([this] { return updates().coldStartDone() || updates().isDialogOpen(); });
  }
  // Looked up anew on every call and null before build(). Keeping the pointer across a close would
  // leave the test with a destroyed widget.
  Gtk::Widget* dialog() { return overlay ? uitest::findNamed(overlay, UpdateDialog::kName) : nullptr; }
  Gtk::Widget* gate() { return overlay ? overlay->gate() : nullptr; }
  void click(Gtk::Widget* widget) {
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on and
    // its next wait or expectation fails too.
    ASSERT_TRUE(widget && widget->get_mapped());
    uitest::clickThroughServer(*widget, *window);
  }
  Gtk::Button* named(Gtk::Widget* root, const char* name) { return uitest::findNamed<Gtk::Button>(root, name); }
  std::string labelText(Gtk::Widget* root, const char* name) {
    auto* l = uitest::findNamed<Gtk::Label>(root, name);
    // A missing label gives a text that matches none of the expected ones, so the test fails with
    // a readable difference instead of a null access.
    return l ? l->get_text().raw() : "<none>";
  }
  // The line, the address as selectable plain text, and a Copy button that
  // puts the address on the clipboard.
  void expectAddressOffered(Gtk::Widget* root, const std::string& line, const std::string& address) {
    // The notice may appear some loop turns after the click that caused it, so its label is
    // awaited rather than read straight away.
    ASSERT_TRUE(uitest::pumpUntil([&] {
      Gtk::Widget* shown = uitest::findNamed(root, DownloadAddressNotice::kAddressName);
      return shown && shown->get_mapped();
    }));
    EXPECT_EQ(labelText(root, DownloadAddressNotice::kLineName), line);
    auto* shown = uitest::findNamed<Gtk::Label>(root, DownloadAddressNotice::kAddressName);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->get_text().raw(), address);
    EXPECT_TRUE(shown->get_selectable());
    // With markup on, Pango would parse the address, and an "&" between two query parameters would
    // already be a syntax error.
    EXPECT_FALSE(shown->get_use_markup());
    Gtk::Button* copy = named(root, DownloadAddressNotice::kCopyName);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->get_label().raw(), "Copy");
    // Other text goes in first so that an earlier copy can't satisfy the wait below. In the
    // bootstrap test two cases in a row offer the same address, and the second would otherwise
    // pass even if its button did nothing.
    Gtk::Clipboard::get()->set_text("something else");
    copy->clicked();
    // The clipboard is asked again on each turn; wait_for_text runs the main loop itself until the
    // owner of the selection has answered.
    ASSERT_TRUE(uitest::pumpUntil([&] { return Gtk::Clipboard::get()->wait_for_text().raw() == address; }));
    EXPECT_EQ(copy->get_label().raw(), "Address copied");
  }

  test::FakeNelvoService service;
  // Must stay above env: members are initialised in the order of their declaration, and env's
  // options take a copy of this pointer.
  std::shared_ptr<testing::FakeUrlLauncher> launcher = std::make_shared<testing::FakeUrlLauncher>();
  test::AppTestEnv env{updateEnvOptions(launcher)};
  // The widgets below are managed and belong to their GTK containers; these pointers only observe
  // them.
  platform::Overlay* overlay = nullptr;
  AppUpdateListener* listener = nullptr;
  Gtk::Button* pageButton = nullptr;
  int pageClicks = 0;
  std::vector<std::string> errors;
};

TEST_F(AppUpdateListenerTest, MandatoryAnswerCoversAnOpenDialogAndNothingUnderneathReacts) {
  // An optional update, 2.0.0, so that the cold check opens the dialog and not the gate.
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("2.0.0"));
  build();
  ASSERT_TRUE(uitest::pumpUntil([this] { return dialog() && dialog()->get_mapped(); }));
  EXPECT_EQ(labelText(dialog(), UpdateDialogShell::kTitleName), "NelvoVPN 2.0.0");
  EXPECT_EQ(labelText(dialog(), UpdateDialogShell::kVersionName), "Version 2.0.0");
  Gtk::Button* later = named(dialog(), UpdateDialogShell::kSecondaryName);
  ASSERT_TRUE(later);
  int laterX = 0, laterY = 0;
  // The middle of "Later" in window coordinates, taken while the dialog is still on top. A button
  // 90 wide and 34 high gives its own point 45, 17, shifted by its place in the window. The later
  // click goes to this point whatever lies over it.
  later->translate_coordinates(*window, later->get_allocated_width() / 2, later->get_allocated_height() / 2, laterX,
                               laterY);

  // The service's answer at start forces an update while the dialog is open.
  AppServices::current().bootstrapState().setResultForTesting(forcedUpdate("Please update now.", "https://store.example/get"));
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
  EXPECT_EQ(gate()->get_name(), MandatoryUpdateGate::kName);
  // The search by name covers the whole overlay, so it also finds a dialog that is hidden behind
  // the gate.
  EXPECT_TRUE(dialog()) << "the dialog stays underneath";
  EXPECT_TRUE(coordinator().isBlocking());

  // Aims at the window and not at the button, so the gate receives the click if it really covers
  // the dialog. Had "Later" reacted, the snooze key would be set and the dialog closed.
  uitest::clickWindowAt(*window, laterX, laterY);
  uitest::settle();
  EXPECT_FALSE(prefs().getInt(DesktopUpdateService::kDismissedUntilKey)) << "the dialog's Later is covered";
  EXPECT_TRUE(updates().isDialogOpen());

  // Taking the answer back removes the gate; the dialog was open the whole time and needs no new
  // check to be usable again.
  AppServices::current().bootstrapState().setResultForTesting(std::nullopt);
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() == nullptr; }));
  EXPECT_TRUE(updates().isDialogOpen()) << "the dialog is back on top";
}

TEST_F(AppUpdateListenerTest, DesktopGateDownloadHandsTheHttpsPageOverAndShowsTheRestartHint) {
  // The second argument makes the update mandatory. The address is left to the fixture's default,
  // which is the one expected from the launcher below.
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("3.0.0", true));
  build();
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
  EXPECT_EQ(gate()->get_name(), DesktopMandatoryUpdateGate::kName);
  EXPECT_EQ(labelText(gate(), UpdateDialogShell::kMandatoryNoteName),
            "This is a mandatory update and must be installed.");
  EXPECT_FALSE(named(gate(), UpdateDialogShell::kSecondaryName)) << "nothing dismisses the gate";
  EXPECT_TRUE(coordinator().blocksVpn());

  click(named(gate(), UpdateDialogShell::kPrimaryName));
  ASSERT_TRUE(uitest::pumpUntil([this] { return !launcher->launched.empty(); }));
  EXPECT_EQ(launcher->launched, std::vector<std::string>{"https://downloads.example.com/nelvo.deb"});
  // The hint follows the launcher's result, so it may come later than the recorded address and
  // gets its own wait.
  ASSERT_TRUE(uitest::pumpUntil([this] {
    return labelText(gate(), UpdateDialogShell::kSubtitleName) ==
           "Download started. Install the update, then restart NelvoVPN to continue.";
  }));
  EXPECT_TRUE(named(gate(), UpdateDialogShell::kPrimaryName)->get_sensitive()) << "active again";
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

// An address that is not a web page ends in an error on the hook, while the gate stays usable and
// offers the address as text.
TEST_F(AppUpdateListenerTest, UnsafeDownloadAddressIsReportedAndNothingLaunches) {
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("3.0.0", true, "file:///etc/passwd"));
  build();
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
  click(named(gate(), UpdateDialogShell::kPrimaryName));
  // The error is the sign that the click has been dealt with. Only after it does an empty launch
  // list mean that the address was refused, not that the click is still on its way.
  ASSERT_TRUE(uitest::pumpUntil([this] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid download URL: file:///etc/passwd"});
  EXPECT_TRUE(launcher->launched.empty());
  auto* gateView = dynamic_cast<DesktopMandatoryUpdateGate*>(gate());
  ASSERT_TRUE(gateView);
  // The gate must not count a refused address as a started download, since its subtitle would then
  // ask the user to install something that was never fetched.
  EXPECT_FALSE(gateView->launched());
  EXPECT_TRUE(named(gate(), UpdateDialogShell::kPrimaryName)->get_sensitive());
  expectAddressOffered(gate(), "The download page could not be opened. Copy the address and open it in your browser.",
                       "file:///etc/passwd");
}

TEST_F(AppUpdateListenerTest, ADownloadPageTheDesktopCannotOpenIsSaidWithTheAddressToCopy) {
  // Set before the click. The address itself is acceptable here, so the expected error is "Could
  // not open download URL" and not the "Invalid download URL" of the previous test.
  launcher->launchSucceeds = false;
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("3.0.0", true));
  build();
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
  EXPECT_EQ(uitest::findNamed(gate(), DownloadAddressNotice::kName), nullptr) << "nothing to say before a try";
  click(named(gate(), UpdateDialogShell::kPrimaryName));
  // Waits for the notice, not for the error: the notice is what the user sees, and the error list
  // is compared right after.
  ASSERT_TRUE(uitest::pumpUntil([this] { return uitest::findNamed(gate(), DownloadAddressNotice::kName); }));
  EXPECT_EQ(errors, std::vector<std::string>{"Could not open download URL"});
  EXPECT_FALSE(dynamic_cast<DesktopMandatoryUpdateGate*>(gate())->launched());
  EXPECT_TRUE(named(gate(), UpdateDialogShell::kPrimaryName)->get_sensitive()) << "the user may try again";
  expectAddressOffered(gate(), "The download page could not be opened. Copy the address and open it in your browser.",
                       "https://downloads.example.com/nelvo.deb");
}

TEST_F(AppUpdateListenerTest, LaterStoresTheSnoozeAndABarrierClickStoresNothing) {
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("2.0.0"));
  build();
  ASSERT_TRUE(uitest::pumpUntil([this] { return dialog() && dialog()->get_mapped(); }));
  // The barrier click below needs an open modal; without one it would land on the page and prove
  // nothing.
  ASSERT_TRUE(overlay->topModal());
  // A click on the barrier closes the dialog without a snooze.
  uitest::clickWindowAt(*window, 6, 6);
  ASSERT_TRUE(uitest::pumpUntil([this] { return !updates().isDialogOpen(); }));
  EXPECT_FALSE(prefs().getInt(DesktopUpdateService::kDismissedUntilKey));
  EXPECT_FALSE(prefs().getString(DesktopUpdateService::kDismissedVersionKey));
  // The first check has to be finished before another is started, so that the second dialog comes
  // from the new check.
  ASSERT_TRUE(uitest::pumpUntil([this] { return updates().coldStartDone(); }));

  // The next check (throttle passed) shows it again; "Later" snoozes it.
  prefs().setInt(DesktopUpdateService::kLastCheckKey, 0);
  // Spawned and not awaited, because the test itself must go on running the loop and click in the
  // dialog that this check opens.
  platform::spawn(updates().checkForUpdate());
  ASSERT_TRUE(uitest::pumpUntil([this] { return dialog() && dialog()->get_mapped(); }));
  // The snooze is stored as a wall-clock time in milliseconds, and the moment of the click isn't
  // known exactly. It is therefore bracketed: 86,400,000 is 24 × 60 × 60 × 1000, one day. With
  // 1,000 before and 1,250 after, any value from 86,401,000 to 86,401,250 passes.
  const std::int64_t before = platform::Clock::current().wallNowMs();
  click(named(dialog(), UpdateDialogShell::kSecondaryName));
  ASSERT_TRUE(uitest::pumpUntil([this] { return !updates().isDialogOpen(); }));
  const std::int64_t after = platform::Clock::current().wallNowMs();
  const auto until = prefs().getInt(DesktopUpdateService::kDismissedUntilKey);
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + 86'400'000);
  EXPECT_LE(*until, after + 86'400'000);
  // The version is stored next to the time, so the snooze can be tied to the update it was given
  // for.
  EXPECT_EQ(prefs().getString(DesktopUpdateService::kDismissedVersionKey), "2.0.0");
  EXPECT_TRUE(launcher->launched.empty());
}

TEST_F(AppUpdateListenerTest, DialogDownloadOpensThePageAndCloses) {
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("2.0.0"));
  build();
  ASSERT_TRUE(uitest::pumpUntil([this] { return dialog() && dialog()->get_mapped(); }));
  click(named(dialog(), UpdateDialogShell::kPrimaryName));
  ASSERT_TRUE(uitest::pumpUntil([this] { return !updates().isDialogOpen(); }));
  EXPECT_EQ(launcher->launched, std::vector<std::string>{"https://downloads.example.com/nelvo.deb"});
  // Choosing the download closes the dialog too, but it is no "Later" and leaves no snooze behind.
  EXPECT_FALSE(prefs().getInt(DesktopUpdateService::kDismissedUntilKey));
}

TEST_F(AppUpdateListenerTest, BootstrapGateTextsAndItsButton) {
  // The desktop check has to find nothing, because a mandatory desktop update would put its own
  // gate in place of the one tested here.
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::noUpdate("1.0.0"));
  // A message of blanks counts as none and gives the default text. Without a store address the
  // button is inactive and the website is offered instead. The row with an address must stay last,
  // since the click after the loop uses the gate it leaves behind.
  const struct {
    const char* name;
    std::optional<std::string> message;
    std::optional<std::string> storeUrl;
    const char* shown;
    bool active;
  } cases[] = {
      {"blank message, empty store", std::string("  \n "), std::string(""),
       "A required update is available. Please update to continue.", false},
      {"no store", std::nullopt, std::nullopt, "A required update is available. Please update to continue.", false},
      {"message and store", std::string("Version 9 is required."), std::string("https://store.example/get"),
       "Version 9 is required.", true},
  };
  const std::string getItFrom = "An update is required. Download the new version from our website:";
  // The site address set in SetUp plus the downloads path and the platform, as the gate is
  // expected to put them together.
  const std::string downloadPage = "https://www.nelvo.example/downloads?platform=linux";
  build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a gate, so the texts read below belong to this row's answer and not
    // to the one before. In the first row there is none yet and the wait ends at once.
    AppServices::current().bootstrapState().setResultForTesting(std::nullopt);
    ASSERT_TRUE(uitest::pumpUntil([this] { return gate() == nullptr; }));
    AppServices::current().bootstrapState().setResultForTesting(forcedUpdate(c.message, c.storeUrl));
    ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
    EXPECT_EQ(labelText(gate(), MandatoryUpdateGate::kTitleName), "NelvoVPN");
    EXPECT_EQ(labelText(gate(), MandatoryUpdateGate::kMessageName), c.shown);
    auto* button = named(gate(), MandatoryUpdateGate::kButtonName);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->get_sensitive(), c.active);
    // An inactive button never stands without a line that says why.
    if (c.active)
      EXPECT_EQ(uitest::findNamed(gate(), DownloadAddressNotice::kName), nullptr);
    else
      expectAddressOffered(gate(), getItFrom, downloadPage);
  }
  click(named(gate(), MandatoryUpdateGate::kButtonName));
  ASSERT_TRUE(uitest::pumpUntil([this] { return !launcher->launched.empty(); }));
  EXPECT_EQ(launcher->launched, std::vector<std::string>{"https://store.example/get"});

  AppServices::current().bootstrapState().setResultForTesting(forcedUpdate("m", std::string("file:///etc/passwd")));
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
  // A new result with the same kind of gate keeps the gate; the store
  // address is read when the gate is built, so rebuild it.
  AppServices::current().bootstrapState().setResultForTesting(std::nullopt);
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() == nullptr; }));
  AppServices::current().bootstrapState().setResultForTesting(forcedUpdate("m", std::string("file:///etc/passwd")));
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_mapped(); }));
  click(named(gate(), MandatoryUpdateGate::kButtonName));
  ASSERT_TRUE(uitest::pumpUntil([this] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid download URL: file:///etc/passwd"});
  // Still the one launch from the store address above; the refused address added none.
  EXPECT_EQ(launcher->launched.size(), 1u);
  expectAddressOffered(gate(), "The download page could not be opened. Copy the address and open it in your browser.",
                       "file:///etc/passwd");
}

TEST_F(AppUpdateListenerTest, BothKindsShowTheDesktopGateAndMaintenanceBlocksOnlyTheVpn) {
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::noUpdate("1.0.0"));
  build();
  // The cold check has to be over first. Otherwise it could pick up the mandatory answer set
  // further down, and the resume would not be what triggered the change.
  ASSERT_TRUE(waitColdStartSettled());
  NelvoBootstrapResult maintenance;
  maintenance.config.maintenance = true;
  AppServices::current().bootstrapState().setResultForTesting(maintenance);
  uitest::settle();
  // Maintenance shows the two questions to the coordinator apart: the window stays usable, so
  // isBlocking() is false, while blocksVpn() is true.
  EXPECT_FALSE(gate());
  EXPECT_FALSE(coordinator().isBlocking());
  EXPECT_TRUE(coordinator().blocksVpn());

  AppServices::current().bootstrapState().setResultForTesting(forcedUpdate("m", std::nullopt));
  UpdateApiFixtures::answerCheck(service, UpdateApiFixtures::checkAnswer("3.0.0", true));
  // Clears the throttle; the cold check has just run, and the resume would otherwise be too soon
  // for another one.
  prefs().setInt(DesktopUpdateService::kLastCheckKey, 0);
  platform::AppLifecycle::instance().notifyResumed();
  // Waits for the name, not merely for a gate, because the bootstrap answer may already have put
  // its own gate up. The desktop gate has to take its place.
  ASSERT_TRUE(uitest::pumpUntil([this] { return gate() && gate()->get_name() == DesktopMandatoryUpdateGate::kName; }));
}

TEST_F(AppUpdateListenerTest, BindTwiceListensOncePerSource) {
  build();
  // Two more subscriptions to the same source would make one change arrive several times, and
  // heard would then be above 1.
  coordinator().bind();
  coordinator().bind();
  int heard = 0;
  auto handle = coordinator().addListener([&] { ++heard; });
  AppServices::current().bootstrapState().setResultForTesting(std::nullopt);
  // Read without running the loop, so the listeners have to be told within the call that sets the
  // result.
  EXPECT_EQ(heard, 1);
}

TEST_F(AppUpdateListenerTest, StalledCheckDoesNotDelayTheFirstFrame) {
  UpdateApiFixtures::stallCheck(service);
  build();
  // Holds the test at the moment the request is under way with no answer. The page must be on
  // screen by then, and the cold start must still be open.
  ASSERT_TRUE(uitest::pumpUntil([this] { return updates().isChecking(); }));
  EXPECT_TRUE(window->get_mapped());
  EXPECT_TRUE(pageButton && pageButton->get_mapped());
  EXPECT_FALSE(updates().coldStartDone());
  EXPECT_FALSE(gate());
}

// The pictures of each state in English, German and Arabic.
TEST_F(AppUpdateListenerTest, Screenshots) {
  UpdateInfo update;
  update.version = "2.4.0";
  update.title = "";
  update.description = "";
  update.downloadUrl = "https://downloads.example.com/nelvo.deb";
  update.changelog = {"Faster server list", "Fixed the tray menu", "Clearer connection errors"};
  // One picture per language, so three. The size is an ASSERT because an empty list would
  // otherwise pass the loop without a single check.
  auto check = [](const std::vector<testing::ScreenshotShot>& shots) {
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots)
      EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  };
  testing::ScreenshotChecks checks;
  // Texts that are the same in all three languages: the product name, addresses, and words that
  // come from the service. The website address belongs to the bootstrap gate without a store, the
  // last picture.
  checks.untranslated = {"NelvoVPN", "Faster server list", "Fixed the tray menu", "Clearer connection errors",
                         "Please update now.", "https://downloads.example.com/nelvo.deb",
                         "https://www.nelvo.example/downloads?platform=linux"};
  check(testing::captureScreenshots(
      "update", "dialog_changelog",
      [&](Gtk::Widget& at) -> Gtk::Widget* {
        UpdateDialogRequest request;
        // Resolved against the catalogue of the widget it is given, inside the callback, so that
        // each language gets its own wording. The shared update stays unchanged.
        request.update = DesktopUpdateService::resolveForDisplay(update, &L10nX::l10n(at));
        request.primaryLabel = L10nX::l10n(at).downloadUpdate();
        platform::ModalOptions options;
        options.barrierOpacity = 0.62;
        options.styleClasses = {"nelvo-bare"};
        platform::Overlay::of(at)->openDialog(Gtk::manage(new UpdateDialog(at, std::move(request))), options);
        // The dialog was opened on the overlay here, so there is no widget to hand back. The gate
        // callbacks return theirs.
        return nullptr;
      },
      checks));
  UpdateInfo forced = update;
  forced.isMandatory = true;
  check(testing::captureScreenshots(
      "update", "gate_desktop",
      [&](Gtk::Widget& at) -> Gtk::Widget* {
        return Gtk::manage(new DesktopMandatoryUpdateGate(at, forced, updates()));
      },
      checks));
  check(testing::captureScreenshots(
      "update", "gate_desktop_launched",
      [&](Gtk::Widget& at) -> Gtk::Widget* {
        auto* g = Gtk::manage(new DesktopMandatoryUpdateGate(at, forced, updates()));
        g->shell().primaryControl()->clicked();
        // The launch finishes on a later loop turn; without the wait the picture would show the
        // gate as it was before the click.
        uitest::pumpUntil([g] { return g->launched(); });
        return g;
      },
      checks));
  // The launcher is shared with the services, so this switch reaches the gate through updates().
  // It is turned back after the picture.
  launcher->launchSucceeds = false;
  check(testing::captureScreenshots(
      "update", "gate_desktop_open_failed",
      [&](Gtk::Widget& at) -> Gtk::Widget* {
        auto* g = Gtk::manage(new DesktopMandatoryUpdateGate(at, forced, updates()));
        g->shell().primaryControl()->clicked();
        uitest::pumpUntil([g] { return g->shell().notice() != nullptr; });
        return g;
      },
      checks));
  launcher->launchSucceeds = true;
  // Set before the gate is constructed, because the gate takes the store address when it is built.
  AppServices::current().bootstrapState().setResultForTesting(forcedUpdate("Please update now.", "https://store.example/get"));
  check(testing::captureScreenshots(
      "update", "gate_bootstrap",
      [&](Gtk::Widget& at) -> Gtk::Widget* {
        return Gtk::manage(new MandatoryUpdateGate(&at, AppServices::current().bootstrapState(), launcher));
      },
      checks));
  AppServices::current().bootstrapState().setResultForTesting(forcedUpdate(std::nullopt, std::nullopt));
  check(testing::captureScreenshots(
      "update", "gate_bootstrap_default",
      [&](Gtk::Widget& at) -> Gtk::Widget* {
        return Gtk::manage(new MandatoryUpdateGate(&at, AppServices::current().bootstrapState(), launcher));
      },
      checks));
  AppServices::current().bootstrapState().setResultForTesting(std::nullopt);
}

}  // namespace
}  // namespace nelvo
