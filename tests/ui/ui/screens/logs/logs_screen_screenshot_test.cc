// The logs page in English, German and Arabic, framed in the real window,
// for the developer to look at: the App tab with content, the OpenVPN tab,
// an empty log, file logging off and the clear dialog. Every picture must be
// free of cut text, a grown window and unreadable text.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/io/file_util.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/screens/logs/logs_tab.h"
#include "ui/screens/logs_screen.h"

namespace nelvo {
namespace {

platform::Task<std::optional<std::string>> picturesLogPath(std::optional<std::string> path) { co_return path; }

const std::vector<std::string> kPictureLines = {
    "2025-03-02 14:05:01 ℹ️ 🖥️ NelvoVPN 2.4.0 started",
    "2025-03-02 14:05:02 ℹ️ 🌐 Server list loaded: 48 servers",
    "2025-03-02 14:05:04 ✅ 🔐 Signed in",
    "2025-03-02 14:05:07 ℹ️ 🛡️ Connecting to Frankfurt #3",
    "2025-03-02 14:05:09 ✅ 🛡️ VPN connected",
};

class LogsScreenPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ensureGtk();
    std::string app, openvpn;
    for (const auto& line : kPictureLines) app += line + "\n";
    openvpn = "2025-03-02 14:05:07 OpenVPN 2.6.3 x86_64-pc-linux-gnu\n"
              "2025-03-02 14:05:08 TCP/UDP: Preserving recently used remote address: [AF_INET]203.0.113.7:1194\n"
              "2025-03-02 14:05:09 Initialization Sequence Completed\n";
    ASSERT_TRUE(platform::writeFileAtomic(dir.file("app.logs"), app));
    ASSERT_TRUE(platform::writeFileAtomic(dir.file("openvpn.log"), openvpn));
    ASSERT_TRUE(platform::writeFileAtomic(dir.file("empty.log"), ""));
  }
  LogsScreen::Dependencies deps(std::optional<std::string> appLog, std::optional<std::string> openVpnLog) {
    auto d = LogsScreen::standard();
    d.appLogPath = [appLog] { return appLog; };
    d.openVpnLogPath = [openVpnLog] { return openVpnLog; };
    d.ensureOpenVpnLogPath = [openVpnLog] { return picturesLogPath(openVpnLog); };
    d.fileSelector = nullptr;
    d.selectionHaptic = nullptr;
    return d;
  }
  // The page with tab `index` shown and filled.
  static LogsScreen* filled(Gtk::Widget& page, LogsScreen::Dependencies d, int index) {
    auto* screen = Gtk::manage(new LogsScreen(page, std::move(d)));
    screen->selectTab(index);
    EXPECT_TRUE(uitest::pumpUntil([&] { return screen->tab(index)->fullyShown(); }));
    return screen;
  }
  void shoot(const std::string& state, const testing::ScreenshotFactory& factory) {
    testing::ScreenshotChecks checks;
    checks.untranslated = {"OpenVPN Log", "OpenVPN"};
    auto shots = testing::captureScreenshots("logs", state, factory, checks);
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
  test::TempDir dir;
};

TEST_F(LogsScreenPictures, TabsAndStates) {
  shoot("app_content", [this](Gtk::Widget& page) -> Gtk::Widget* {
    return filled(page, deps(dir.file("app.logs"), dir.file("openvpn.log")), 0);
  });
  shoot("openvpn", [this](Gtk::Widget& page) -> Gtk::Widget* {
    return filled(page, deps(dir.file("app.logs"), dir.file("openvpn.log")), 1);
  });
  shoot("empty", [this](Gtk::Widget& page) -> Gtk::Widget* {
    return filled(page, deps(dir.file("empty.log"), dir.file("openvpn.log")), 0);
  });
  shoot("path_not_set", [this](Gtk::Widget& page) -> Gtk::Widget* {
    auto* screen = filled(page, deps(std::nullopt, dir.file("openvpn.log")), 0);
    // The text is the page language's, also when the read ends before the page is in the window.
    EXPECT_EQ(screen->tab(0)->shownText(), L10nX::l10n(page).logPathNotSet());
    return screen;
  });
  shoot("clear_dialog", [this](Gtk::Widget& page) -> Gtk::Widget* {
    auto* screen = filled(page, deps(dir.file("app.logs"), dir.file("openvpn.log")), 0);
    auto* box = dynamic_cast<Gtk::Box*>(&page);
    EXPECT_TRUE(box);
    if (!box) return screen;
    box->pack_start(*screen, true, true);
    screen->show();
    screen->tab(0)->clear();
    EXPECT_TRUE(uitest::pumpUntil([&] {
      auto* dialog = uitest::findNamed(page.get_toplevel(), LogsScreen::kClearDialogName);
      return dialog && dialog->get_mapped();
    }));
    return nullptr;
  });
}

}  // namespace
}  // namespace nelvo
