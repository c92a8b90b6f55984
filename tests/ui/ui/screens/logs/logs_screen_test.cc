// The logs page under a real navigator and overlay (420 x 842 under Xvfb)
// with the real logger writing into the test's own log folder, the recording
// save dialog, the real clipboard and a fixed wall clock: what each tab
// shows for good and bad files, the live line, copy, save and clear.
#include "ui/screens/logs_screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/logs/logs_tab.h"

namespace nelvo {
namespace {

using platform::Task;

// 2 March 2025, 14:05:09 UTC.
constexpr std::int64_t kLogsWallMs = 1740924309000;

// Wraps a known path in the Task that the page's dependency has to return. The path is taken by
// value, so the coroutine keeps its own copy.
Task<std::optional<std::string>> logsPathOf(std::optional<std::string> path) { co_return path; }
Task<std::optional<std::string>> logsPathFails() {
  throw std::runtime_error("profile folder unknown");
  // Not reached, but needed: it makes this function a coroutine, so the error is raised to whoever
  // awaits the task instead of at the call itself.
  co_return std::nullopt;
}
// Stands in for the logger's clear in the three ways that clearMode names. The call is counted
// first, so a refusal or an error counts too, and only mode 0 touches the real log.
Task<bool> logsCleared(int* calls, int mode) {
  ++*calls;
  if (mode == 2) throw std::runtime_error("truncate refused");
  if (mode == 1) co_return false;
  bool cleared = co_await AppLogger::clearLogs();
  co_return cleared;
}

// Collects label texts depth first. A hidden widget ends the descent, so labels inside a hidden
// box are left out even if they are themselves set visible.
void logsVisibleTexts(Gtk::Widget& w, std::vector<std::string>& out) {
  if (!w.get_visible()) return;
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) out.push_back(l->get_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children()) logsVisibleTexts(*child, out);
}

// Root reads and writes past file modes; for one case the test thread (the
// one that reads and writes the files) lays that power down, so a mode 000
// file and a read-only folder hold for it as for a user.
class WithoutFileModeOverride {
 public:
  // Does nothing for a user other than root, whom file modes already bind. If a system call fails,
  // active_ stays false and the destructor leaves the thread as it is.
  WithoutFileModeOverride() {
    if (::geteuid() != 0) return;
    // Version 3 of this interface passes its sets as two 32-bit halves, hence the arrays of two. A
    // pid of 0 means the calling thread, so the object has to be made and destroyed on the same
    // one.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32 and so lie in the first half. Only the effective set
    // loses them; they stay in the permitted set, and that is what lets the destructor raise them
    // again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileModeOverride() {
    if (active_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  // A copy would restore the saved sets a second time, perhaps while another guard is meant to
  // hold.
  WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
  WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

class LogsScreenTest : public uitest::RootOverlayFixture {
 protected:
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    // Comes before the path check, because the logger has an app log path only while file logging
    // is on.
    platform::runTask(AppLogger::setFileLoggingEnabled(true));
    ASSERT_TRUE(AppLogger::appLogPath());
    openVpnLog = env.file("openvpn.log");
    ASSERT_TRUE(platform::writeFileAtomic(openVpnLog, "2025-03-02 14:00:00 OpenVPN 2.6 starting\nroute added\n"));
    deps = LogsScreen::standard();
    // This and the other lambdas that capture the fixture read its members when called, so a test
    // can still change the path, the clear mode or the dialog's answer after this set-up.
    deps.ensureOpenVpnLogPath = [this] { return logsPathOf(openVpnLog); };
    deps.fileSelector = [this] { return plugins.fileSelector; };
    deps.selectionHaptic = [this] { ++haptics; };
    deps.wallNowMs = [] { return kLogsWallMs; };
    // Fixed together with the clock, so the time in a suggested file name does not depend on the
    // machine's zone.
    deps.timeZone = "UTC";
    deps.clearLogs = [this] { return logsCleared(&clearCalls, clearMode); };
  }
  // Takes down a page that a test left open before file logging is switched off, so the page does
  // not see its log path vanish.
  void TearDown() override {
    if (navigator->canPop()) navigator->pop();
    uitest::settle();
    platform::runTask(AppLogger::setFileLoggingEnabled(false));
    RootOverlayFixture::TearDown();
  }

  // Pushes a new logs page and waits until its App tab is filled. The dependencies are read when
  // the route builds the page, so a test has to change them before this call.
  LogsScreen* open() {
    (void)navigator->push(platform::namedPageRoute(
        [this] { return Gtk::manage(new LogsScreen(*navigator, deps)); }, LogsScreen::kRouteName));
    EXPECT_TRUE(uitest::pumpUntil([&] { return screen() && tab(0) && tab(0)->fullyShown(); }));
    uitest::settle();
    return screen();
  }
  // Searches the current page only and gives null when that is not the logs page, which lets
  // waiting conditions call it at any time.
  LogsScreen* screen() {
    auto* page = navigator->currentPage();
    return page ? platform::Screen::findNamed<LogsScreen>(*page, LogsScreen::kName) : nullptr;
  }
  LogsTab* tab(int index) { return screen() ? screen()->tab(index) : nullptr; }
  // Shows the tab through its tab button and waits until it is filled.
  LogsTab* show(int index) {
    // A tab already selected is not clicked again; index 0 is the App tab, and any other index
    // goes to the OpenVPN button.
    if (screen()->selectedTab() != index) click(*named(index == 0 ? LogsScreen::kAppTabName : LogsScreen::kOpenVpnTabName));
    EXPECT_TRUE(uitest::pumpUntil([&] { return tab(index) && tab(index)->fullyShown(); }));
    return tab(index);
  }
  // Starts at the window, so it finds the widgets of a dialog as well as those of the page.
  Gtk::Widget* named(const std::string& name) { return uitest::findNamed(window, name); }
  void click(Gtk::Widget& w) { uitest::clickThroughServer(w, *window); }
  void clickIn(LogsTab& t, const char* button) { click(*uitest::findNamed(&t, button)); }
  // The page's text (empty text or the view's).
  std::string shownIn(LogsTab& t) {
    // The label for an empty tab may exist without being seen, so its text counts only if it is
    // visible and mapped; otherwise the view holds the text.
    auto* empty = uitest::findNamed<Gtk::Label>(&t, LogsTab::kEmptyName);
    if (empty && empty->get_is_drawable()) return empty->get_text();
    return t.viewText();
  }
  std::vector<std::string> snackTexts() {
    std::vector<std::string> texts;
    // Looks at the current snack bar alone, and the list stays empty when there is none.
    if (auto snack = overlay->currentSnackBar(); snack && snack->widget()) logsVisibleTexts(*snack->widget(), texts);
    return texts;
  }
  bool snackSays(const std::string& text) {
    // Compares whole labels, so a message with extra text before or after does not match.
    auto texts = snackTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  static bool atEnd(LogsTab& t) { return t.endInSight(); }
  std::string appLogText() { return platform::readFile(*AppLogger::appLogPath()).value_or("<unreadable>"); }

  testing::FakePlugins plugins;
  LogsScreen::Dependencies deps;
  std::string openVpnLog;
  int haptics = 0;
  int clearCalls = 0;
  int clearMode = 0;  // 0 the logger's clear, 1 answers false, 2 raises
};

TEST_F(LogsScreenTest, ShowsTheFileThenAppendsEachLiveLineAfterALineBreakAtTheEnd) {
  // The number makes the line easy to tell from whatever else the logger writes by itself.
  AppLogger::info("before the page opened 4411");
  auto* page = open();
  ASSERT_TRUE(page);
  EXPECT_EQ(named(PremiumSettingsScaffold::kTitleName) ? static_cast<Gtk::Label*>(named(PremiumSettingsScaffold::kTitleName))->get_text() : "", "Logs");
  auto* app = tab(0);
  EXPECT_EQ(app->viewText(), app->shownText());
  EXPECT_NE(app->shownText().find("before the page opened 4411"), std::string::npos);
  EXPECT_EQ(static_cast<Gtk::Label*>(uitest::findNamed(app, LogsTab::kTitleName))->get_text(), "App Log");
  EXPECT_TRUE(uitest::findNamed<Gtk::Label>(window, "logs_privacy_text")->get_mapped());
  ASSERT_TRUE(app->following());

  AppLogger::info("live line 7781");
  ASSERT_TRUE(uitest::pumpUntil([&] { return app->viewText().find("live line 7781") != std::string::npos; }));
  const std::string text = app->viewText();
  // Finds the nearest line break before the live line. The older text must lie in front of that
  // break, which proves that the live line began a line of its own.
  const auto at = text.rfind('\n', text.find("live line 7781"));
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(text.find("before the page opened 4411"), at);
  EXPECT_EQ(text, app->shownText());
  // Waited for, since the view can move to its end only after the new text has been laid out.
  EXPECT_TRUE(uitest::pumpUntil([&] { return atEnd(*app); })) << "the view did not move to the end";

  // The OpenVPN tab reads its file when first shown, from the path the logger resolves.
  auto* openvpn = show(1);
  ASSERT_TRUE(openvpn);
  EXPECT_TRUE(screen()->openVpnPathPrepared());
  EXPECT_EQ(shownIn(*openvpn), "2025-03-02 14:00:00 OpenVPN 2.6 starting\nroute added\n");
  EXPECT_EQ(static_cast<Gtk::Label*>(uitest::findNamed(openvpn, LogsTab::kTitleName))->get_text(), "OpenVPN Log");

  // Reload reads the file again.
  ASSERT_TRUE(platform::writeFileAtomic(openVpnLog, "rewritten\n"));
  clickIn(*openvpn, LogsTab::kReloadName);
  // The tab was already fully shown before the reload, so that condition alone could hold at once
  // with the old text; the new text has to be there too.
  EXPECT_TRUE(uitest::pumpUntil([&] { return openvpn->fullyShown() && shownIn(*openvpn) == "rewritten\n"; }));
  EXPECT_GE(haptics, 1);

  // Escape leaves the page.
  uitest::pressKey(*window, GDK_KEY_Escape);
  // One route left means that only the page underneath remains.
  EXPECT_TRUE(uitest::pumpUntil([&] { return navigator->routeNames().size() == 1; }));
}

TEST_F(LogsScreenTest, EachBadFileShowsItsTextInTheTab) {
  const std::string folder = env.file("bad");
  std::filesystem::create_directories(folder);
  struct Case {
    const char* what;
    // Runs once per case, just before the page opens, and creates the file where the case needs
    // one.
    std::function<std::optional<std::string>()> prepare;  // the OpenVPN log path of the case
    std::function<bool(const std::string&)> shows;
    // Set for cases that rest on a file mode, which would not hold for root otherwise.
    bool dropModeOverride = false;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { return std::optional<std::string>(folder + "/gone.log"); },
       [&](const std::string& s) { return s == "Log file not found at:\n" + folder + "/gone.log"; }},
      {"empty", [&] {
         EXPECT_TRUE(platform::writeFileAtomic(folder + "/empty.log", ""));
         return std::optional<std::string>(folder + "/empty.log");
       },
       [](const std::string& s) { return s == "No log content"; }},
      {"binary", [&] {
         // The length is given because the text contains a zero byte, at which a plain literal
         // would end after "ok\n". Counted: 3 bytes, then 4 unprintable ones, then the 4 of "tail"
         // make 11. The check expects U+FFFD, the UTF-8 replacement character, in the shown text.
         EXPECT_TRUE(platform::writeFileAtomic(folder + "/binary.log", std::string("ok\n\0\xff\xfe\x01tail", 11)));
         return std::optional<std::string>(folder + "/binary.log");
       },
       [](const std::string& s) { return s.rfind("ok\n", 0) == 0 && s.find("\xEF\xBF\xBD") != std::string::npos && s.find("tail") != std::string::npos; }},
      {"mode 000", [&] {
         // The mode takes away reading even from the owner. The text inside lets the check prove
         // that nothing of the file leaks into the message.
         EXPECT_TRUE(platform::writeFileAtomic(folder + "/locked.log", "secret\n", 0000));
         return std::optional<std::string>(folder + "/locked.log");
       },
       [](const std::string& s) { return s.rfind("Failed to read log file: ", 0) == 0 && s.find("secret") == std::string::npos; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = c.prepare();
    deps.ensureOpenVpnLogPath = [path] { return logsPathOf(path); };
    // Made after the file is prepared and given up before the page is popped, so the lowered
    // rights cover just the opening and reading of the log.
    auto guard = c.dropModeOverride ? std::make_unique<WithoutFileModeOverride>() : nullptr;
    open();
    auto* openvpn = show(1);
    ASSERT_TRUE(openvpn);
    EXPECT_TRUE(c.shows(shownIn(*openvpn))) << shownIn(*openvpn);
    guard.reset();
    navigator->pop();
    // The next round looks in the current page, so the old one has to be gone and the navigator at
    // rest first.
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->routeNames().size() == 1 && !navigator->transitioning(); }));
  }

  // A failed path lookup falls back to the logger's own path: none here.
  deps.ensureOpenVpnLogPath = [] { return logsPathFails(); };
  deps.openVpnLogPath = [] { return std::optional<std::string>(); };
  open();
  auto* openvpn = show(1);
  ASSERT_TRUE(openvpn);
  EXPECT_EQ(shownIn(*openvpn), "Log file path is not set.");
  navigator->pop();
  ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->routeNames().size() == 1 && !navigator->transitioning(); }));

  // With file logging off the App tab has no path to read or save.
  platform::runTask(AppLogger::setFileLoggingEnabled(false));
  // Needs a new page: the App tab has to open with logging already off to find no path.
  auto* page = open();
  ASSERT_TRUE(page);
  EXPECT_EQ(shownIn(*tab(0)), "Log file path is not set.");
  clickIn(*tab(0), LogsTab::kSaveName);
  EXPECT_TRUE(uitest::pumpUntil([&] { return snackSays("No App log path configured [#007]"); })) << ::testing::PrintToString(snackTexts());
  // Without a path the save stops before the dialog is even asked for.
  EXPECT_TRUE(plugins.fileSelector->requests.empty());
}

TEST_F(LogsScreenTest, SaveSuggestsTheTabsNameAndWritesTheFileWholeOrNotAtAll) {
  const std::string out = env.file("exports");
  std::filesystem::create_directories(out);
  const std::string readOnly = env.file("read-only");
  // Created first and then set to 0555, which still lets the program look into the folder but not
  // create a file there, not even a temporary one.
  std::filesystem::create_directories(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  struct Case {
    const char* what;
    std::optional<std::string> logPath;  // the OpenVPN log
    std::optional<std::string> answer;   // the dialog's answer (none: cancelled)
    bool dropModeOverride;
    // Whether the dialog opens at all. A missing log is refused beforehand, so the user does not
    // pick a name for nothing.
    bool asked;
    std::function<bool(const std::string&)> snack;  // none: no snack at all
  };
  const std::string missing = env.file("nowhere/openvpn.log");
  const std::vector<Case> cases = {
      {"missing file", missing, std::nullopt, false, false,
       [&](const std::string& s) { return s == "OpenVPN log file not found: " + missing + " [#008]"; }},
      {"cancelled", openVpnLog, std::nullopt, false, true, nullptr},
      {"saved", openVpnLog, out + "/mine.txt", false, true,
       [&](const std::string& s) { return s == "Saved OpenVPN log to:\n" + out + "/mine.txt"; }},
      {"read-only folder", openVpnLog, readOnly + "/mine.txt", true, true,
       [](const std::string& s) { return s.find("Permission denied") != std::string::npos && s.ends_with("]"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    deps.ensureOpenVpnLogPath = [path = c.logPath] { return logsPathOf(path); };
    plugins.fileSelector->requests.clear();
    // The answer is set before the click because the recording dialog does not wait for a person;
    // the request list is emptied so that the count below belongs to this case.
    plugins.fileSelector->answer = c.answer;
    open();
    // A message left from the case before could otherwise pass for this one's.
    overlay->clearSnackBars();
    auto* openvpn = show(1);
    ASSERT_TRUE(openvpn);
    {
      // Covers only the save and its outcome. The tab has read its log by then, and the guard ends
      // with the block, before the files are compared.
      auto guard = c.dropModeOverride ? std::make_unique<WithoutFileModeOverride>() : nullptr;
      clickIn(*openvpn, LogsTab::kSaveName);
      if (c.snack) {
        EXPECT_TRUE(uitest::pumpUntil([&] {
          auto texts = snackTexts();
          return std::any_of(texts.begin(), texts.end(), c.snack);
        })) << ::testing::PrintToString(snackTexts());
      } else {
        // With no message to wait for, the recorded request shows that the save got as far as the
        // dialog; the loop then settles so that a late snack bar would still be caught.
        ASSERT_TRUE(uitest::pumpUntil([&] { return !plugins.fileSelector->requests.empty(); }));
        uitest::settle();
        EXPECT_FALSE(overlay->currentSnackBar()) << ::testing::PrintToString(snackTexts());
      }
    }
    ASSERT_EQ(plugins.fileSelector->requests.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      const auto& request = plugins.fileSelector->requests.front();
      // The fixed clock, 1740924309000 ms, is 14:05:09 on 2 March 2025 in UTC, which gives
      // 20250302_140509 after the tab's own prefix.
      EXPECT_EQ(request.suggestedName, "openvpn-log-20250302_140509.txt");
      ASSERT_EQ(request.acceptedTypeGroups.size(), 1u);
      EXPECT_EQ(request.acceptedTypeGroups[0].label, "text");
      EXPECT_EQ(request.acceptedTypeGroups[0].extensions, (std::vector<std::string>{"txt", "log"}));
    }
    // The read-only case has an answer too, but nothing may be written there, so only the
    // successful save is compared with its source.
    if (c.answer && !c.dropModeOverride) {
      EXPECT_EQ(platform::readFile(*c.answer), platform::readFile(openVpnLog));
    }
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->routeNames().size() == 1 && !navigator->transitioning(); }));
  }
  // Nothing at all was left in the folder that could not be written.
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));

  // The App tab suggests its own name.
  plugins.fileSelector->requests.clear();
  plugins.fileSelector->answer = std::nullopt;
  open();
  overlay->clearSnackBars();
  clickIn(*tab(0), LogsTab::kSaveName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !plugins.fileSelector->requests.empty(); }));
  EXPECT_EQ(plugins.fileSelector->requests.front().suggestedName, "app-log-20250302_140509.txt");
}

// The dialog starts in the user's documents folder, else in the home folder:
// never in the working directory, which for a program started from a menu
// may be "/".
TEST_F(LogsScreenTest, SaveStartsInTheDocumentsFolderElseInHome) {
  // The user folders of the test lie under this root, so removing and creating the documents
  // folder below touches nothing of the real user.
  const auto root = platform::UserDirs::overrideRoot();
  ASSERT_TRUE(root);
  const std::string documents = *root + "/documents";
  const std::string home = *root + "/home";
  plugins.fileSelector->answer = std::nullopt;
  for (const bool withDocuments : {true, false}) {
    SCOPED_TRACE(withDocuments ? "documents folder" : "no documents folder");
    std::error_code error;
    // Clears the folder on each round, so both start alike. The error code overload reports a
    // problem through its argument instead of throwing.
    std::filesystem::remove_all(documents, error);
    if (withDocuments) {
      ASSERT_TRUE(platform::ensureDir(documents, 0700));
    }
    plugins.fileSelector->requests.clear();
    open();
    overlay->clearSnackBars();
    clickIn(*tab(0), LogsTab::kSaveName);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !plugins.fileSelector->requests.empty(); }));
    EXPECT_EQ(plugins.fileSelector->requests.front().initialDirectory, withDocuments ? documents : home);
    // Choosing a start folder must not create one: in the second round the folder has to be still
    // missing after the save.
    EXPECT_EQ(std::filesystem::exists(documents), withDocuments) << "the save made a documents folder";
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->routeNames().size() == 1 && !navigator->transitioning(); }));
  }
}

TEST_F(LogsScreenTest, CopyPutsTheShownTextOnTheClipboard) {
  AppLogger::info("copy me 5520");
  open();
  auto* openvpn = show(1);
  ASSERT_TRUE(openvpn);
  // Puts other text on the clipboard first, so that the final comparison can succeed only through
  // the copy.
  Gtk::Clipboard::get()->set_text("something else");
  clickIn(*openvpn, LogsTab::kCopyName);
  ASSERT_TRUE(uitest::pumpUntil([&] { return snackSays("Logs copied to clipboard"); }));
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "2025-03-02 14:00:00 OpenVPN 2.6 starting\nroute added\n");
}

TEST_F(LogsScreenTest, ClearAsksFirstAndOnlyAYesEmptiesTheLogs) {
  enum class Answer { kCancel, kEscape, kBarrier, kYes };
  struct Case {
    const char* what;
    Answer answer;
    // The value for clearMode: 0 clears for real, 1 answers false, 2 raises.
    int mode;
    int calls;
    // Whether the marker line must be gone afterwards, both from the file and from the tab.
    bool emptied;
    std::function<bool(const std::string&)> snack;  // none: no snack
  };
  const std::vector<Case> cases = {
      {"cancel", Answer::kCancel, 0, 0, false, nullptr},
      {"dismissed with Escape", Answer::kEscape, 0, 0, false, nullptr},
      {"dismissed on the barrier", Answer::kBarrier, 0, 0, false, nullptr},
      {"yes", Answer::kYes, 0, 1, true, [](const std::string& s) { return s == "Logs cleared successfully"; }},
      {"yes, the logger answers false", Answer::kYes, 1, 1, false,
       [](const std::string& s) { return s == "Failed to clear logs [#009]"; }},
      {"yes, the logger raises", Answer::kYes, 2, 1, false,
       [](const std::string& s) { return s.find("truncate refused") != std::string::npos && s.ends_with("]"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because the case answered with a real yes empties the log that
    // the next one checks.
    AppLogger::info("keep me 3301");
    clearCalls = 0;
    clearMode = c.mode;
    open();
    overlay->clearSnackBars();
    auto* app = tab(0);
    // Proves that the marker was shown before the dialog, so its absence later can only come from
    // the clear.
    const std::string before = app->shownText();
    ASSERT_NE(before.find("keep me 3301"), std::string::npos);
    clickIn(*app, LogsTab::kDeleteName);
    ASSERT_TRUE(uitest::pumpUntil([&] { return named(LogsScreen::kClearDialogName) && named(LogsScreen::kClearDialogName)->get_mapped(); }));
    switch (c.answer) {
      case Answer::kCancel: click(*named(LogsScreen::kClearCancelName)); break;
      case Answer::kEscape: uitest::pressKey(*window, GDK_KEY_Escape); break;
      case Answer::kBarrier: clickOutside(); break;
      case Answer::kYes: click(*named(LogsScreen::kClearConfirmName)); break;
    }
    if (c.snack) {
      EXPECT_TRUE(uitest::pumpUntil([&] {
        auto texts = snackTexts();
        return std::any_of(texts.begin(), texts.end(), c.snack);
      })) << ::testing::PrintToString(snackTexts());
    }
    // Whatever the answer, the tab reads its log again.
    EXPECT_TRUE(uitest::pumpUntil([&] { return !overlay->topModal() && app->fullyShown(); }));
    EXPECT_EQ(clearCalls, c.calls);
    // Compares two truths: the marker is missing exactly when the case says the log was emptied.
    // This catches a log that was kept after a yes as well as one lost after a cancel.
    EXPECT_EQ(appLogText().find("keep me 3301") == std::string::npos, c.emptied) << appLogText();
    EXPECT_EQ(app->shownText().find("keep me 3301") == std::string::npos, c.emptied) << app->shownText();
    if (!c.snack) {
      // Gives a late message time to appear before its absence is checked.
      uitest::settle();
      EXPECT_FALSE(overlay->currentSnackBar()) << ::testing::PrintToString(snackTexts());
    }
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->routeNames().size() == 1 && !navigator->transitioning(); }));
  }
}

TEST_F(LogsScreenTest, AFiveMegabyteLogFillsTheViewInSlicesAndTheViewKeepsItsLimit) {
  // A small limit shows the same rules as the real one without megabytes of text.
  deps.shownLimit = 64 * 1024;
  std::string big;
  // Grows to at least 204800 bytes, more than three times the limit of 65536, so the tab has to
  // drop the older part. The numbered lines differ from one another, so a wrong cut cannot match
  // by chance.
  for (int i = 0; big.size() < 200 * 1024; ++i) big += "line " + std::to_string(i) + " of a long log\n";
  ASSERT_TRUE(platform::writeFileAtomic(openVpnLog, big));
  open();
  auto* openvpn = show(1);
  ASSERT_TRUE(openvpn);
  const std::string shown = openvpn->shownText();
  EXPECT_LE(shown.size(), 64u * 1024);
  // What is shown must be the very end of the file, byte for byte.
  EXPECT_EQ(shown, big.substr(big.size() - shown.size()));
  // The text begins with the start of a line, so the cut falls on a line break even if that leaves
  // a little less than the limit.
  EXPECT_EQ(shown.rfind("line ", 0), 0u);
  EXPECT_EQ(openvpn->viewText(), shown);
  EXPECT_TRUE(uitest::pumpUntil([&] { return atEnd(*openvpn); }));

  // Live lines beyond the limit push the oldest lines out of the view.
  const std::string filler(900, 'x');
  // Each line has over 900 bytes, so a hundred of them exceed 90000 and by themselves overfill the
  // limit of 65536; nothing of the file's first content can remain.
  for (int i = 0; i < 100; ++i) AppLogger::openvpn("pushed " + std::to_string(i) + " " + filler);
  // The space after 99 ends the number, and this is the last line sent, so the earlier ones have
  // been handled when it shows.
  ASSERT_TRUE(uitest::pumpUntil([&] { return openvpn->viewText().find("pushed 99 ") != std::string::npos; }));
  EXPECT_TRUE(uitest::pumpUntil([&] { return openvpn->fullyShown(); }));
  EXPECT_EQ(openvpn->viewText(), openvpn->shownText());
  EXPECT_LE(openvpn->shownText().size(), 64u * 1024);
  EXPECT_EQ(openvpn->shownText().find("of a long log"), std::string::npos);
  EXPECT_TRUE(uitest::pumpUntil([&] { return atEnd(*openvpn); }));
}

}  // namespace
}  // namespace nelvo
