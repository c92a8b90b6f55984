// When the update service asks, what it shows and what it stores, on the
// virtual clock with a scripted check and a scripted UI context.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/updates/desktop_update_api.h"
#include "core/services/updates/desktop_update_service.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Millis;

// Answers at once with whatever answer holds, and records the version it was asked with, so the
// length of askedWith tells how many checks got past the throttle.
class ScriptedUpdateApi : public DesktopUpdateApi {
 public:
  // Empty means that the check brought no answer at all.
  std::optional<UpdateCheckResponse> answer;
  std::vector<std::string> askedWith;
  platform::Task<std::optional<UpdateCheckResponse>> fetchUpdateCheck(std::string currentVersion) override {
    askedWith.push_back(currentVersion);
    co_return answer;
  }
};

// Answers only when the test says so.
class HeldUpdateApi : public DesktopUpdateApi {
 public:
  std::shared_ptr<platform::Completer<void>> release = std::make_shared<platform::Completer<void>>();
  platform::Task<std::optional<UpdateCheckResponse>> fetchUpdateCheck(std::string) override {
    // The local copy keeps the completer alive in the coroutine frame even if this object is
    // destroyed during the wait.
    auto held = release;
    co_await held->wait();
    co_return std::nullopt;
  }
};

// Plays the window. A dialog stays open until the test calls close(), because showUpdateDialog
// does not return before that.
class ScriptedUpdateHost : public UpdatePresentationHost {
 public:
  // When false, catalogue() returns null, which the service takes as no context to show a dialog
  // in yet.
  bool ready = true;
  std::vector<UpdateDialogRequest> shown;
  std::vector<std::int64_t> shownAtMs;
  std::shared_ptr<platform::Completer<void>> open;
  const AppLocalizations* catalogue() const override {
    return ready ? &AppLocalizations::forLocale("en") : nullptr;
  }
  platform::Task<void> showUpdateDialog(UpdateDialogRequest request) override {
    shown.push_back(std::move(request));
    shownAtMs.push_back(platform::Clock::current().monotonicNow().count());
    open = std::make_shared<platform::Completer<void>>();
    // Waits on its own copy, so a later dialog that replaces open does not change what this one
    // waits for.
    auto waitFor = open;
    co_await waitFor->wait();
  }
  void close() {
    if (open) open->complete();
  }
};

// The address is derived from the version: "2.1.0" gives a page ending in nelvo-2.1.0.deb, which
// the download test expects to see launched.
UpdateCheckResponse offered(const std::string& version, bool mandatory = false) {
  UpdateCheckResponse r;
  r.updateAvailable = true;
  r.latestVersion = version;
  r.isMandatory = mandatory;
  r.downloadUrl = "https://downloads.example.com/nelvo-" + version + ".deb";
  return r;
}

// Builds the service on fakes, a virtual clock and a preferences file in a temporary directory.
// The service is declared after everything its dependencies point to, so it is destroyed before
// them; the clock comes first and goes last.
class DesktopUpdateServiceTest : public ::testing::Test {
 protected:
  DesktopUpdateServiceTest() {
    DesktopUpdateService::Dependencies d;
    d.api = api;
    d.preferences = &prefs;
    d.urlLauncher = launcher;
    // Asked anew on each call, so a test can still detach the host after the service has been
    // built.
    d.host = [this]() -> UpdatePresentationHost* { return hostAttached ? &host : nullptr; };
    d.appVersion = [] { return std::string("1.0.0"); };
    service = std::make_unique<DesktopUpdateService>(std::move(d));
  }
  void SetUp() override {
    platform::setAsyncErrorHook([this](std::exception_ptr) { ++asyncErrors; });
  }
  // The hook captures the fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { platform::setAsyncErrorHook(nullptr); }

  // Starts the task and runs what is ready now, without moving the clock. A task that waits for a
  // dialog or a delay is still suspended on return, which lets the tests look at the state in
  // between.
  void run(platform::Task<void> task) {
    platform::spawn(std::move(task));
    clock->runPending();
  }
  // The failure text of opening `update`'s page; empty when it opened.
  std::string downloadError(UpdateInfo update) {
    // The coroutine writes here through a pointer, so the task has to finish within runPending(),
    // before this function returns.
    std::string error;
    platform::spawn(catchUpdateError(service->openDownloadUrl(std::move(update)), &error));
    clock->runPending();
    return error;
  }
  // Takes the task by value so that the coroutine frame owns it. An exception of another type is
  // not caught here and leaves the coroutine.
  static platform::Task<void> catchUpdateError(platform::Task<void> task, std::string* out) {
    try {
      co_await std::move(task);
    } catch (const DesktopUpdateError& e) {
      *out = e.what();
    }
  }
  // Wall time in milliseconds, the unit of the stored times. The dialog times in the host use the
  // monotonic clock instead, so the two must not be compared.
  std::int64_t now() { return clock->wallNowMs(); }

  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  platform::Preferences prefs{dir.file("preferences.json")};
  std::shared_ptr<ScriptedUpdateApi> api = std::make_shared<ScriptedUpdateApi>();
  std::shared_ptr<testing::FakeUrlLauncher> launcher = std::make_shared<testing::FakeUrlLauncher>();
  ScriptedUpdateHost host;
  bool hostAttached = true;
  std::unique_ptr<DesktopUpdateService> service;
  int asyncErrors = 0;
};

TEST_F(DesktopUpdateServiceTest, WarmCheckIsThrottledForSixHours) {
  // 6 * 3600 - 60 is 21540 seconds, one minute short of the limit.
  prefs.setInt(DesktopUpdateService::kLastCheckKey, now() - (6 * 3600 - 60) * 1000LL);
  run(service->checkForUpdate());
  EXPECT_TRUE(api->askedWith.empty()) << "5 h 59 min after the last check";

  prefs.setInt(DesktopUpdateService::kLastCheckKey, now() + 60'000);
  run(service->checkForUpdate());
  EXPECT_TRUE(api->askedWith.empty()) << "a stored time in the future";

  // Exactly at the limit the check is allowed again, so the comparison includes the boundary.
  prefs.setInt(DesktopUpdateService::kLastCheckKey, now() - DesktopUpdateService::kThrottleMs);
  run(service->checkForUpdate());
  ASSERT_EQ(api->askedWith.size(), 1u);
  EXPECT_EQ(api->askedWith[0], "1.0.0");
  EXPECT_EQ(prefs.getInt(DesktopUpdateService::kLastCheckKey), now()) << "written before asking";
  EXPECT_FALSE(service->isChecking());
}

TEST_F(DesktopUpdateServiceTest, SnoozeHoldsForTheSameVersionOnlyOutsideAColdStart) {
  api->answer = offered("2.1.0");
  prefs.setInt(DesktopUpdateService::kDismissedUntilKey, now() + 3600'000);
  prefs.setString(DesktopUpdateService::kDismissedVersionKey, "2.1.0");

  run(service->checkForUpdate());
  // The service has to ask even under a snooze, because it learns from the answer whether the
  // version is the snoozed one.
  EXPECT_EQ(api->askedWith.size(), 1u);
  EXPECT_TRUE(host.shown.empty()) << "the same version is snoozed";

  api->answer = offered("2.2.0");
  // The first check stored its time, so the clock must pass the throttle before a warm check asks
  // again.
  clock->advance(Millis(DesktopUpdateService::kThrottleMs));
  run(service->checkForUpdate());
  ASSERT_EQ(host.shown.size(), 1u) << "another version";
  EXPECT_EQ(host.shown[0].update.version, "2.2.0");
  EXPECT_DOUBLE_EQ(host.shown[0].barrierOpacity, 0.62);
  host.close();
  // Closing only completes the wait; the suspended check needs this run to resume and mark the
  // dialog as closed.
  clock->runPending();
  EXPECT_FALSE(service->isDialogOpen());
}

TEST_F(DesktopUpdateServiceTest, ColdStartIgnoresTheSnoozeAndEndsWhenTheDialogCloses) {
  api->answer = offered("2.1.0");
  // An empty title is filled from the catalogue, which gives "Update Available" below.
  api->answer->title = "";
  prefs.setInt(DesktopUpdateService::kDismissedUntilKey, now() + 3600'000);
  prefs.setString(DesktopUpdateService::kDismissedVersionKey, "2.1.0");

  run(service->checkForUpdateOnColdStart());
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown[0].update.title, "Update Available");
  EXPECT_EQ(host.shown[0].primaryLabel, "Download update");
  EXPECT_FALSE(service->coldStartDone()) << "the cold check waits for the dialog";
  // Unlike a warm check, the cold one stores its time when it ends, so nothing is written while
  // the dialog is open.
  EXPECT_FALSE(prefs.getInt(DesktopUpdateService::kLastCheckKey));

  // No last check is stored at this point, so it is not the throttle that holds this one back.
  run(service->checkForUpdate());
  EXPECT_EQ(api->askedWith.size(), 1u) << "no check while the dialog is open";

  host.close();
  clock->runPending();
  EXPECT_TRUE(service->coldStartDone());
  EXPECT_EQ(prefs.getInt(DesktopUpdateService::kLastCheckKey), now());

  run(service->checkForUpdateOnColdStart());
  EXPECT_EQ(api->askedWith.size(), 1u) << "once per process";
}

TEST_F(DesktopUpdateServiceTest, LaterStoresTheSnoozeAndDownloadOpensTheHttpsPage) {
  api->answer = offered("2.1.0");
  // Passing true skips the throttle: other tests call it repeatedly without moving the clock, and
  // each call asks.
  run(service->checkForUpdate(true));
  ASSERT_EQ(host.shown.size(), 1u);

  run(host.shown[0].later());
  // 86,400,000 ms is 24 hours, counted from the press. The version is stored beside it because the
  // snooze applies to that version.
  EXPECT_EQ(prefs.getInt(DesktopUpdateService::kDismissedUntilKey), now() + 86'400'000);
  EXPECT_EQ(prefs.getString(DesktopUpdateService::kDismissedVersionKey), "2.1.0");

  run(host.shown[0].download());
  EXPECT_EQ(launcher->launched, (std::vector<std::string>{"https://downloads.example.com/nelvo-2.1.0.deb"}));
  // The callbacks run as spawned tasks, so a failure inside one would show up here and not as an
  // exception in the test.
  EXPECT_EQ(asyncErrors, 0);
}

TEST_F(DesktopUpdateServiceTest, MandatoryUpdateIsEnforcedDespiteASnoozeAndClearedWhenNothingAnswers) {
  int notified = 0;
  auto handle = service->addListener([&] { ++notified; });
  api->answer = offered("3.0.0", true);
  prefs.setInt(DesktopUpdateService::kDismissedUntilKey, now() + 3600'000);
  prefs.setString(DesktopUpdateService::kDismissedVersionKey, "3.0.0");

  // The stored snooze names this very version and has an hour left, yet the mandatory update is
  // set.
  run(service->checkForUpdate());
  ASSERT_TRUE(service->mandatoryUpdate());
  EXPECT_EQ(service->mandatoryUpdate()->version, "3.0.0");
  EXPECT_TRUE(host.shown.empty()) << "a mandatory update opens no dialog";
  EXPECT_EQ(notified, 1);

  // No answer also lifts the enforcement, so a user is not held by an update that can no longer be
  // confirmed.
  api->answer = std::nullopt;
  clock->advance(Millis(DesktopUpdateService::kThrottleMs));
  run(service->checkForUpdate());
  EXPECT_FALSE(service->mandatoryUpdate());
  EXPECT_EQ(notified, 2);

  clock->advance(Millis(DesktopUpdateService::kThrottleMs));
  run(service->checkForUpdate());
  EXPECT_EQ(notified, 2) << "clearing nothing notifies nobody";
}

TEST_F(DesktopUpdateServiceTest, AnswersThatAreNotNewerClearTheMandatoryUpdate) {
  api->answer = offered("3.0.0", true);
  run(service->checkForUpdate(true));
  ASSERT_TRUE(service->mandatoryUpdate());
  // The same version as the running 1.0.0, a lower one, and "v2", which does not count as newer
  // despite its digit.
  for (const char* version : {"1.0.0", "0.9", "v2"}) {
    api->answer = offered(version, true);
    run(service->checkForUpdate(true));
    EXPECT_FALSE(service->mandatoryUpdate()) << version;
    // Sets the mandatory update again, so that the next version in the loop has something to
    // clear.
    api->answer = offered("3.0.0", true);
    run(service->checkForUpdate(true));
  }
}

TEST_F(DesktopUpdateServiceTest, EmptyLatestVersionSkipsTheVersionTest) {
  // With no version to compare, the offer is taken as it stands and the dialog opens with an empty
  // version.
  api->answer = offered("");
  run(service->checkForUpdate(true));
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown[0].update.version, "");
}

// A mandatory update does not need a window, so it is set at once and never becomes pending. The
// missing address is replaced by the Linux downloads page, while the title stays empty.
TEST_F(DesktopUpdateServiceTest, MandatoryWithoutAnyWindowIsEnforcedAtOnce) {
  hostAttached = false;
  api->answer = offered("3.0.0", true);
  api->answer->downloadUrl = "";
  api->answer->title = "";
  run(service->checkForUpdateOnColdStart());
  ASSERT_TRUE(service->mandatoryUpdate());
  EXPECT_EQ(service->mandatoryUpdate()->title, "") << "the gate fills it from its own catalogue";
  EXPECT_NE(service->mandatoryUpdate()->downloadUrl.find("/downloads?platform=linux"), std::string::npos);
  EXPECT_FALSE(service->pendingUpdate());
  EXPECT_TRUE(service->coldStartDone());
}

TEST_F(DesktopUpdateServiceTest, OptionalDialogWaitsForAContextAtMostEightTimes) {
  host.ready = false;
  api->answer = offered("2.1.0");
  // Without a catalogue the offer is kept as pending and retried every 400 ms.
  run(service->checkForUpdateOnColdStart());
  EXPECT_TRUE(service->pendingUpdate());
  EXPECT_TRUE(service->coldStartDone()) << "the check ended; the wait runs on its own";
  const std::int64_t start = clock->monotonicNow().count();

  clock->advance(Millis(1000));
  // The attempts at 400 and 800 ms have failed by now; the next one falls at 1200 ms and finds the
  // context.
  host.ready = true;
  clock->advance(Millis(1000));
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shownAtMs[0] - start, 1200) << "the third attempt";
  EXPECT_FALSE(service->pendingUpdate());
  host.close();
  clock->runPending();
}

TEST_F(DesktopUpdateServiceTest, NoContextWithinTheAttemptsShowsNothingLater) {
  host.ready = false;
  api->answer = offered("2.1.0");
  run(service->checkForUpdateOnColdStart());
  // Eight attempts 400 ms apart end at 3200 ms, so the context that appears afterwards comes too
  // late, however long the clock runs on.
  clock->advance(Millis(3200));
  host.ready = true;
  clock->advance(Millis(10'000));
  EXPECT_TRUE(host.shown.empty());
  EXPECT_TRUE(service->pendingUpdate()) << "kept, never shown";
}

// An address must be https to be opened. Plain http, local files, scripts, shares, other schemes
// and unreadable text are refused before the launcher is reached, and the error repeats the
// address.
TEST_F(DesktopUpdateServiceTest, UnsafeOrUnopenableAddressesFailAndLaunchNothing) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"file:///etc/passwd", "Invalid download URL: file:///etc/passwd"},
      {"http://downloads.example.com/n.deb", "Invalid download URL: http://downloads.example.com/n.deb"},
      {"javascript:alert(1)", "Invalid download URL: javascript:alert(1)"},
      {"smb://host/share/n.deb", "Invalid download URL: smb://host/share/n.deb"},
      {"nelvo-update://x", "Invalid download URL: nelvo-update://x"},
      {"::not a url", "Invalid download URL: ::not a url"},
  };
  for (const auto& c : cases) {
    UpdateInfo u;
    u.downloadUrl = c.url;
    EXPECT_EQ(downloadError(u), c.error) << c.url;
  }
  EXPECT_TRUE(launcher->launched.empty());

  // This address passes the check, so the failure comes from the launcher and carries a different
  // message.
  launcher->launchSucceeds = false;
  UpdateInfo u;
  u.downloadUrl = "https://downloads.example.com/n.deb";
  EXPECT_EQ(downloadError(u), "Could not open download URL") << "a failed launch is no success";
}

// A check still waiting for its answer when the service goes must not touch
// the service when the answer comes.
TEST(DesktopUpdateServiceLifetime, AnAnswerAfterTheServiceWentTouchesNothing) {
  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  platform::Preferences prefs(dir.file("preferences.json"));
  auto held = std::make_shared<HeldUpdateApi>();
  // The test keeps its own handle to the completer, since it lets go of the API object before
  // answering.
  auto release = held->release;
  DesktopUpdateService::Dependencies d;
  d.api = held;
  d.preferences = &prefs;
  d.appVersion = [] { return std::string("1.0.0"); };
  auto service = std::make_unique<DesktopUpdateService>(std::move(d));
  platform::spawn(service->checkForUpdateOnColdStart());
  // Takes the check as far as its wait for the answer, so it is suspended inside the service's own
  // call.
  clock->runPending();
  EXPECT_TRUE(service->isChecking());
  // The order matters: the service goes first, then the test's reference to the API, and the
  // answer comes last.
  service.reset();
  held.reset();
  release->complete();
  clock->runPending();
  // A cold check that runs to its end stores this time, so its absence shows that the resumed
  // check stopped early. The preferences outlive the service, which makes reading them here valid.
  EXPECT_FALSE(prefs.getInt(DesktopUpdateService::kLastCheckKey));
}

}  // namespace
}  // namespace nelvo
