// The GTK window manager on a real window, in this process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/services/shell/desktop_window_service.h"
#include "core/services/shell/system_tray_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/run.h"
#include "platform/plugins/gtk_window_manager.h"
#include "tests/ui/core/services/shell_test_support.h"
#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

using platform::WindowEvent;

// Gives each test a real window that is already on screen, a manager attached to it and a record
// of the events the manager sends. Tests that need the window before its first show have to build
// their own.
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
  // The subscription ends first because its callback writes into this fixture, then the manager
  // lets go while the window still exists, and the window goes last. The window is null when a
  // test had the manager destroy it.
  void TearDown() override {
    sub.cancel();
    manager.reset();
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    pump();
  }
  // Gives the loop 50 ms, so that queued events and pending window changes are delivered before a
  // test looks at them.
  static void pump() { platform::runLoopFor(platform::Millis(50)); }
  // What the desktop sends when the user clicks the close control.
  bool sendDelete() {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // Freeing the event drops a reference on its window, so the event needs one of its own;
    // without it the widget's GDK window would lose a reference it still counts on.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    gboolean handled = FALSE;
    // Emitting the signal directly only collects the handlers' answer. GTK's main event dispatch
    // is what destroys a window whose delete event nobody handled, so a FALSE here leaves the
    // window alive for the rest of the test.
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
  // The count covers both requests, so it also shows that the first one, made while closing was
  // still allowed, sent no close event.
  ASSERT_EQ(std::count(events.begin(), events.end(), WindowEvent::close), 1);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

TEST_F(GtkWindowFixture, ConstraintCallsShapeTheRealWindow) {
  platform::runTask(manager->setTitleBarStyle(platform::TitleBarStyle::hidden, true));
  platform::runTask(manager->setResizable(false));
  // The size is set after resizing is turned off on purpose: a GTK window that cannot be resized
  // takes its size from its size request, so this is the harder order to get right.
  platform::runTask(manager->setSize({420, 842}));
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
  // The work area leaves out panels and docks, so the expected centre can differ from that of the
  // whole monitor.
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)),
                                                             gtk_widget_get_window(GTK_WIDGET(window))),
                           &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // With a work area of 1920x1080 at 0,0 and a window of 420x842, this gives x = (1920 - 420) / 2
  // = 750 and y = (1080 - 842) / 2 = 119.
  const int wantX = area.x + (area.width - width) / 2, wantY = area.y + (area.height - height) / 2;
  int x = -1, y = -1;
  // Besides comparing, this leaves the last position read in x and y, which the failure message
  // below prints.
  auto origin = [&] {
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    return x == wantX && y == wantY;
  };
  // A window that happened to open in the centre would let the test pass without any move.
  ASSERT_FALSE(origin());
  platform::runTask(manager->center());
  // On X11 a move is a request to the window manager, so the new position is polled for instead of
  // read once.
  EXPECT_TRUE(waitFor(origin, 30000)) << x << "," << y << " instead of " << wantX << "," << wantY;
}

// A GTK window's visual is settled when it is realized, which the first show does. The manager
// therefore has to switch to the alpha visual before that, and must leave a window that is already
// shown as it is.
TEST(GtkWindowManagerTest, TransparentBackgroundNeedsAnAlphaVisualChosenBeforeTheFirstShow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gdk_screen_get_default());
  ASSERT_NE(rgba, nullptr) << "the test display offers no visual with alpha";
  struct Case {
    const char* name;
    bool shownFirst;
    bool transparent;  // the window gets the alpha visual and paints no background
  };
  for (const Case& c : {Case{"not yet shown", false, true}, Case{"shown with the default visual", true, false}}) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (c.shownFirst) gtk_widget_show(GTK_WIDGET(window));
    auto manager = std::make_shared<platform::GtkWindowManager>(window);
    platform::WindowOptions options;
    options.transparentBackground = true;
    platform::runTask(manager->waitUntilReadyToShow(options));
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)) == rgba, c.transparent) << c.name;
    // Both properties have to change together: a window that paints no background but has no alpha
    // visual would not be see-through, it would just lack a background.
    EXPECT_EQ(gtk_widget_get_app_paintable(GTK_WIDGET(window)) != FALSE, c.transparent) << c.name;
    manager.reset();
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

TEST_F(GtkWindowFixture, WindowStateChangesBecomeEvents) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  // The mask names the bit that changed and the new state holds its value, so it takes both to
  // tell maximizing from restoring. The event is made by hand so that the test does not depend on
  // a window manager granting the change.
  event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
  event->window_state.new_window_state = GDK_WINDOW_STATE_MAXIMIZED;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "window-state-event", event, &handled);
  gdk_event_free(event);
  pump();
  ASSERT_FALSE(events.empty());
  // Only the last event counts, since showing the window in SetUp may have recorded others before
  // it.
  EXPECT_EQ(events.back(), WindowEvent::maximize);
}

TEST_F(GtkWindowFixture, WindowServiceHidesTheRealWindowOnClose) {
  ShellLogCapture logs;
  VpnConnectionStateStore store;
  SystemTrayService::Dependencies deps;
  deps.windowManager = manager;
  deps.stateStore = &store;
  SystemTrayService tray(deps);
  // The service gets a function that looks up the tray, not the tray itself; the tray is declared
  // first so that it outlives the service.
  DesktopWindowService service(manager, [&] { return &tray; });
  platform::runTask(service.initialize());
  // Initializing the service must have switched on close prevention, or this would be false. The
  // hiding itself follows on the loop, hence the wait.
  EXPECT_TRUE(sendDelete());
  EXPECT_TRUE(platform::runLoopUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); },
                                     platform::Millis(30000)));
  // The window can turn invisible before the service has finished its work, so the loop runs a
  // little longer before the log and the taskbar hint are read.
  pump();
  EXPECT_TRUE(logs.has("Intercepting window close; minimizing to tray")) << logs.all();
  EXPECT_TRUE(logs.has("Window minimized to tray")) << logs.all();
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  platform::runTask(service.showMainWindowFromTray());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window));
  platform::runTask(service.dispose());
}

TEST_F(GtkWindowFixture, DestroyEndsTheWindowAndLaterCallsAreHarmless) {
  platform::runTask(manager->destroy());
  pump();
  // Cleared so that TearDown does not destroy the widget a second time.
  window = nullptr;  // destroyed by the manager
  // After the window is gone the manager answers false, and showing it simply returns.
  EXPECT_FALSE(platform::runTask(manager->isVisible()));
  platform::runTask(manager->show());
}

}  // namespace
}  // namespace nelvo::testing
