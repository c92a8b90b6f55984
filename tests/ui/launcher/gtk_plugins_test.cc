// The GTK plugins on a real window and the real indicator, in this process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/services/desktop_window_service.h"
#include "core/services/system_tray_service.h"
#include "launcher_test_support.h"
#include "platform/async/run.h"
#include "platform/embedder/nelvo_view.h"
#include "platform/plugins/gtk_system_tray.h"
#include "platform/plugins/gtk_window_manager.h"
#include "platform/plugins/url_launcher.h"
#include "shell_test_support.h"

namespace nelvo::testing {
namespace {

using platform::WindowEvent;

// Gives each test a real 420 x 842 window that is already on screen when the manager takes it
// over, and records every event the manager sends from then on. A test that lets the manager
// destroy the window must set the pointer to null, or TearDown destroys it a second time.
class GtkWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "NelvoVPN");
    gtk_window_set_default_size(window, 420, 842);
    gtk_widget_show(GTK_WIDGET(window));
    manager = std::make_shared<platform::GtkWindowManager>(window);
    sub = manager->events().listen([this](const WindowEvent& e) { events.push_back(e); });
    pump();
  }
  // The subscription goes first because its callback writes into this fixture. The manager is then
  // released while its window still exists, and the last pump lets GTK finish the teardown before
  // the next test opens a window.
  void TearDown() override {
    sub.cancel();
    manager.reset();
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    pump();
  }
  // Runs the main loop for a fixed 50 ms, so that work queued by GTK and by the manager is done
  // before a test looks at the result. Slower effects are polled with a timeout instead.
  static void pump() { platform::runLoopFor(platform::Millis(50)); }
  // What the desktop sends when the user clicks the close control.
  bool sendDelete() {
    // gdk_event_free drops a reference on the event's window, so the event has to own one; without
    // the g_object_ref the real GDK window would lose a reference it still needs. The result is
    // true when a handler claimed the request. Emitting the signal directly skips GTK's own step
    // of destroying the window after an unclaimed request, so a test can send more than one.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, "delete-event", event, &handled);
    gdk_event_free(event);
    return handled;
  }

  GtkWindow* window = nullptr;
  std::shared_ptr<platform::GtkWindowManager> manager;
  platform::Subscription sub;
  std::vector<WindowEvent> events;
};

TEST_F(GtkWindowFixture, PreventCloseTurnsTheCloseRequestIntoAnEvent) {
  EXPECT_FALSE(sendDelete());  // closing is allowed by default
  platform::runTask(manager->setPreventClose(true));
  EXPECT_TRUE(sendDelete());
  pump();
  // The count covers both requests: the allowed one must add no close event and the prevented one
  // exactly one.
  ASSERT_EQ(std::count(events.begin(), events.end(), WindowEvent::close), 1);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

TEST_F(GtkWindowFixture, ConstraintCallsShapeTheRealWindow) {
  platform::runTask(manager->setTitleBarStyle(platform::TitleBarStyle::hidden, true));
  platform::runTask(manager->setResizable(false));
  platform::runTask(manager->setSize({420, 842}));
  // Lets GTK and the window system settle the new size and hints before they are read back, since
  // a resize is only a request at first.
  pump();
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(platform::runTask(manager->isResizable()));
  auto size = platform::runTask(manager->getSize());
  EXPECT_EQ(size, (platform::WindowSize{420, 842}));
  platform::runTask(manager->setSkipTaskbar(true));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  platform::runTask(manager->hide());
  EXPECT_FALSE(platform::runTask(manager->isVisible()));
  platform::runTask(manager->show());
  EXPECT_TRUE(platform::runTask(manager->isVisible()));
}

TEST_F(GtkWindowFixture, CentreMovesAWindowThatIsAlreadyOnScreen) {
  // Shown before anyone asked: the window sits where it opened.
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)),
                                                             gtk_widget_get_window(GTK_WIDGET(window))),
                           &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // Centring halves the free space on each axis and adds the work area's origin. On a 1920 x 1080
  // area at 0,0 a 420 x 842 window belongs at x = (1920 - 420) / 2 = 750 and y = (1080 - 842) / 2
  // = 119.
  const int wantX = area.x + (area.width - width) / 2, wantY = area.y + (area.height - height) / 2;
  int x = -1, y = -1;
  // Refreshes x and y on every call, so the failure message below shows the last position seen.
  auto origin = [&] {
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    return x == wantX && y == wantY;
  };
  // If the window had opened in the centre, the check after center() would pass without any move,
  // so the test stops here.
  ASSERT_FALSE(origin());
  platform::runTask(manager->center());
  // The window system carries out the move in its own time, hence polling for up to five seconds.
  EXPECT_TRUE(waitFor(origin, 5000)) << x << "," << y << " instead of " << wantX << "," << wantY;
}

TEST(GtkWindowManagerTest, TransparentBackgroundNeedsAnAlphaVisualChosenBeforeTheFirstShow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gdk_screen_get_default());
  ASSERT_NE(rgba, nullptr) << "the test display offers no visual with alpha";
  struct Case {
    const char* name;
    bool shownFirst;
    bool transparent;  // the window gets the alpha visual and paints no background
  };
  // A window's visual is fixed when it is realised, which showing it does. The late case must
  // therefore keep its visual and also stay not app-paintable: without alpha, a window whose
  // background GTK no longer paints would not show what lies behind it.
  for (const Case& c : {Case{"not yet shown", false, true}, Case{"shown with the default visual", true, false}}) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (c.shownFirst) gtk_widget_show(GTK_WIDGET(window));
    auto manager = std::make_shared<platform::GtkWindowManager>(window);
    platform::WindowOptions options;
    options.transparentBackground = true;
    platform::runTask(manager->waitUntilReadyToShow(options));
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)) == rgba, c.transparent) << c.name;
    EXPECT_EQ(gtk_widget_get_app_paintable(GTK_WIDGET(window)) != FALSE, c.transparent) << c.name;
    manager.reset();
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

TEST_F(GtkWindowFixture, WindowStateChangesBecomeEvents) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  // The mask says which state bits changed and new_window_state gives their values, so the same
  // bit in both means the window has just become maximized. The window itself is not resized; only
  // the translation into an event is tested.
  event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
  event->window_state.new_window_state = GDK_WINDOW_STATE_MAXIMIZED;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "window-state-event", event, &handled);
  gdk_event_free(event);
  pump();
  ASSERT_FALSE(events.empty());
  // Showing the window may already have recorded other events, so only the newest one is compared.
  EXPECT_EQ(events.back(), WindowEvent::maximize);
}

// Follows a close request through the whole chain: the service's initialize() makes the manager
// claim the request, the resulting event makes the service hide the window, and the tray path
// brings it back with its taskbar entry restored. The tray is declared before the service because
// the service reaches it by reference through the callback.
TEST_F(GtkWindowFixture, WindowServiceHidesTheRealWindowOnClose) {
  ShellLogCapture logs;
  SystemTrayService::Dependencies deps;
  deps.windowManager = manager;
  SystemTrayService tray(deps);
  DesktopWindowService service(manager, [&] { return &tray; });
  platform::runTask(service.initialize());
  EXPECT_TRUE(sendDelete());
  // Hiding happens in reaction to an event from the main loop, after sendDelete() has returned, so
  // the loop has to run until the window is gone.
  EXPECT_TRUE(platform::runLoopUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); },
                                     platform::Millis(3000)));
  pump();
  EXPECT_TRUE(logs.has("Intercepting window close; minimizing to tray")) << logs.all();
  EXPECT_TRUE(logs.has("Window minimized to tray")) << logs.all();
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  platform::runTask(service.showMainWindowFromTray());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window));
  platform::runTask(service.dispose());
}

// Once the window is destroyed, isVisible() must answer false and show() must still complete; the
// last call has no expectation because returning at all is the result.
TEST_F(GtkWindowFixture, DestroyEndsTheWindowAndLaterCallsAreHarmless) {
  platform::runTask(manager->destroy());
  pump();
  window = nullptr;  // destroyed by the manager
  EXPECT_FALSE(platform::runTask(manager->isVisible()));
  platform::runTask(manager->show());
}

TEST(NelvoViewTest, CallsTheEntryPointAfterRealisationWithRegistryAndArguments) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The entry lambda captures nothing, so what it sees is kept in statics, which it can reach
  // without a capture.
  static const NelvoEmbedderHost* seen = nullptr;
  static std::vector<std::string> seenArgs;
  static std::vector<std::string> seenPlugins;
  auto entry = [](const NelvoEmbedderHost* host) -> int {
    seen = host;
    for (int i = 0; i < host->argc; ++i) seenArgs.emplace_back(host->argv[i]);
    seenPlugins = static_cast<platform::PluginRegistry*>(host->plugin_registry)->registrationOrder();
    return 0;
  };
  auto project = platform::NelvoProject::createForLibrary("/nonexistent/libnelvoapp.so");
  project->setEntryPointArguments({"a", "b"});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  auto* view = platform::NelvoView::create(project, entry);
  view->show();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));
  // Registered right after the view joined the realised window: still seen.
  auto registrar = view->registry()->registrarForPlugin(platform::WindowManager::kPluginName);
  platform::registerWindowManagerPlugin(*registrar);
  // The entry point must not run while the view is being added, only later from the main loop.
  // That gap lets the launcher register its plugins after adding the view and still have the entry
  // point find them.
  EXPECT_EQ(seen, nullptr);
  ASSERT_TRUE(platform::runLoopUntil([&] { return seen != nullptr; }, platform::Millis(3000)));
  EXPECT_EQ(seenArgs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seenPlugins, (std::vector<std::string>{"WindowManagerPlugin"}));
  EXPECT_TRUE(view->started());
  gtk_widget_destroy(window);
}

// Started means that the attempt was made, not that it succeeded: with no library to load the view
// still becomes started, and the entry status of -1 carries the failure.
TEST(NelvoViewTest, MissingLibraryIsReportedNotFatal) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = platform::NelvoView::create(platform::NelvoProject::createForLibrary("/nonexistent/lib.so"));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));
  gtk_widget_show_all(window);
  platform::runLoopUntil([&] { return view->started(); }, platform::Millis(3000));
  EXPECT_TRUE(view->started());
  EXPECT_EQ(view->entryStatus(), -1);
  gtk_widget_destroy(window);
}

// The registrar is named for the tray but is handed a window manager. The plugin must be dropped
// whole: found under neither interface and absent from the registration order. A null window is
// enough because no call reaches it.
TEST(PluginRegistryTest, RefusesAPluginUnderAnotherInterfacesName) {
  platform::PluginRegistry registry;
  auto registrar = registry.registrarForPlugin("SystemTrayPlugin");
  registrar->addPlugin<platform::WindowManager>(std::make_shared<platform::GtkWindowManager>(nullptr));
  EXPECT_EQ(registry.get<platform::WindowManager>(), nullptr);
  EXPECT_EQ(registry.get<platform::SystemTray>(), nullptr);
  EXPECT_TRUE(registry.registrationOrder().empty());
}

TEST(IndicatorSmokeTest, RealIndicatorRegistersWithTheHostAndPublishesItsMenu) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The watcher must own its bus name before the tray is initialised, because the tray picks its
  // backend according to whether a host is there.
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
  ASSERT_TRUE(waitFor([&] { return !watcher.items().empty(); }, 5000));
  auto item = watcher.items().front();
  EXPECT_EQ(watcher.itemProperty(item, "Title"), "NelvoVPN");
  EXPECT_EQ(watcher.itemProperty(item, "Status"), "Active");
  std::vector<FakeStatusNotifierWatcher::MenuEntry> entries;
  // The item can be registered before its menu is complete, so the menu is read again until all
  // three entries, separator included, have arrived.
  ASSERT_TRUE(waitFor(
      [&] {
        entries = watcher.menuOf(item);
        return entries.size() == 3;
      },
      5000));
  EXPECT_EQ(entries[0].label, "Show NelvoVPN");
  EXPECT_TRUE(entries[1].separator);
  EXPECT_FALSE(entries[2].enabled);
  // The click uses the id read from the published menu, which proves that the id leads back to the
  // callback of the right item.
  watcher.click(item, entries[0].id);
  EXPECT_TRUE(waitFor([&] { return shown == 1; }, 5000));
  platform::runTask(tray.destroy());
  EXPECT_EQ(tray.backend(), platform::GtkSystemTray::Backend::none);
}

TEST(IndicatorSmokeTest, WithoutAnIndicatorHostTheStatusIconIsUsed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Having no host is a precondition: in a session that runs one, the test stops here instead of
  // checking the wrong backend.
  ASSERT_FALSE(platform::GtkSystemTray::indicatorHostAvailable());
  platform::GtkSystemTray tray;
  std::vector<platform::TrayEvent> events;
  tray.registerEventHandler([&](platform::TrayEvent e) { events.push_back(e); });
  platform::runTask(tray.initSystemTray("NelvoVPN", "/nonexistent/icon.png", "tip"));
  EXPECT_EQ(tray.backend(), platform::GtkSystemTray::Backend::statusIcon);
  platform::runTask(tray.setContextMenu({platform::TrayMenuItem::item("Exit", [] {})}));
  platform::runTask(tray.destroy());
}

struct UrlCase {
  std::string url;
  bool allowed;
};

// GoogleTest finds this overload by argument lookup and prints the link in its messages instead of
// the struct's raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class UrlSchemeTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSchemeTest, OnlyWebAndMailLinksAreOpened) {
  EXPECT_EQ(platform::UrlLauncher::isAllowedUrl(GetParam().url), GetParam().allowed) << GetParam().url;
}

// The refused rows go beyond foreign schemes: an allowed scheme with no host or no recipient, a
// space or line break inside the link, an empty string and a bare path are refused too. The
// upper-case row pins that the scheme is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(Table, UrlSchemeTest,
                         ::testing::Values(UrlCase{"https://nelvovpn.com/support", true},
                                           UrlCase{"http://example.com", true}, UrlCase{"HTTPS://Example.com", true},
                                           UrlCase{"mailto:help@nelvovpn.com", true},
                                           UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"javascript:alert(1)", false}, UrlCase{"nelvo://settings", false},
                                           UrlCase{"https://", false}, UrlCase{"https:///path", false},
                                           UrlCase{"mailto:", false}, UrlCase{"https://a.com/x y", false},
                                           UrlCase{"https://a.com/\n", false}, UrlCase{"", false},
                                           UrlCase{"/usr/bin/xterm", false}),
                         [](const auto& info) {
                           // Test names must be unique and may not contain a link's punctuation,
                           // so the row index is used: the first row becomes Allowed0 and the file
                           // link, fifth in the table, Refused4. Inserting a row renumbers those
                           // after it.
                           return std::string(info.param.allowed ? "Allowed" : "Refused") +
                                  std::to_string(info.index);
                         });

}  // namespace
}  // namespace nelvo::testing
