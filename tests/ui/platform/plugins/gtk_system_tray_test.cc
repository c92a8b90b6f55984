// The real indicator, in this process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/async/run.h"
#include "platform/plugins/gtk_system_tray.h"
#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

TEST(IndicatorSmokeTest, RealIndicatorRegistersWithTheHostAndPublishesItsMenu) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The fake watcher must own its name before the tray starts, because the tray picks its backend
  // from whether a host is there; without one it falls back to the status icon, as the next test
  // shows.
  FakeStatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  ASSERT_TRUE(platform::GtkSystemTray::indicatorHostAvailable());
  platform::GtkSystemTray tray;
  int shown = 0;
  platform::runTask(tray.initSystemTray("NelvoVPN", "/nonexistent/icon.png", ""));
  EXPECT_EQ(tray.backend(), platform::GtkSystemTray::Backend::indicator);
  platform::TrayMenu menu;
  menu.push_back(platform::TrayMenuItem::item("Show NelvoVPN", [&] { ++shown; }));
  menu.push_back(platform::TrayMenuItem::separator());
  menu.push_back(platform::TrayMenuItem::item("VPN Status: Disconnected", nullptr, false));
  platform::runTask(tray.setContextMenu(menu));
  // Registration travels over the session bus, so it shows up only after the loop has run for a
  // while.
  ASSERT_TRUE(waitFor([&] { return !watcher.items().empty(); }, 30000));
  auto item = watcher.items().front();
  EXPECT_EQ(watcher.itemProperty(item, "Title"), "NelvoVPN");
  EXPECT_EQ(watcher.itemProperty(item, "Status"), "Active");
  std::vector<FakeStatusNotifierWatcher::MenuEntry> entries;
  // The menu is fetched anew on each try, as it can arrive later than the item itself; three
  // entries are the two items and the separator between them.
  ASSERT_TRUE(waitFor(
      [&] {
        entries = watcher.menuOf(item);
        return entries.size() == 3;
      },
      30000));
  EXPECT_EQ(entries[0].label, "Show NelvoVPN");
  EXPECT_TRUE(entries[1].separator);
  EXPECT_FALSE(entries[2].enabled);
  // The click names the entry by its published id, and the callback comes back through the bus,
  // hence another wait.
  watcher.click(item, entries[0].id);
  EXPECT_TRUE(waitFor([&] { return shown == 1; }, 30000));
  platform::runTask(tray.destroy());
  EXPECT_EQ(tray.backend(), platform::GtkSystemTray::Backend::none);
}

TEST(IndicatorSmokeTest, WithoutAnIndicatorHostTheStatusIconIsUsed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Holds only while nothing on the bus acts as an indicator host, so no fake watcher may be alive
  // here.
  ASSERT_FALSE(platform::GtkSystemTray::indicatorHostAvailable());
  platform::GtkSystemTray tray;
  std::vector<platform::TrayEvent> events;
  tray.registerEventHandler([&](platform::TrayEvent e) { events.push_back(e); });
  platform::runTask(tray.initSystemTray("NelvoVPN", "/nonexistent/icon.png", "tip"));
  EXPECT_EQ(tray.backend(), platform::GtkSystemTray::Backend::statusIcon);
  // No expectation follows: setting a menu and destroying the tray only have to finish in status
  // icon mode too.
  platform::runTask(tray.setContextMenu({platform::TrayMenuItem::item("Exit", [] {})}));
  platform::runTask(tray.destroy());
}

}  // namespace
}  // namespace nelvo::testing
