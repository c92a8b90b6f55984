// DesktopWindowService against a recording window manager, on virtual time.
#include "core/services/shell/desktop_window_service.h"

#include <gtest/gtest.h>

#include "core/services/shell/system_tray_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/run.h"
#include "platform/embedder/engine_binding.h"
#include "tests/ui/core/services/shell_test_support.h"
#include "tests/fakes/plugins/fake_plugins.h"

namespace nelvo::testing {
namespace {

using platform::WindowEvent;

// One full pass of the fixed-window rules as the recording window manager logs it, in order, for a
// window that is not maximised. The isMaximized query comes last because its answer decides
// whether an "unmaximize" follows. Tests compare the whole list, so an extra, missing or reordered
// call fails them.
const std::vector<std::string> kConstraintCalls = {"setTitleBarStyle hidden", "setAsFrameless",
                                                   "setResizable false",      "setSize 420x842",
                                                   "isMaximized"};

// Wires the window service and the tray service to the same fake window manager. The fakes and the
// store are declared before the two services, so they are destroyed after them.
class DesktopWindowServiceTest : public ::testing::Test {
 protected:
  DesktopWindowServiceTest() {
    SystemTrayService::Dependencies deps;
    deps.tray = plugins.systemTray;
    deps.windowManager = plugins.windowManager;
    deps.stateStore = &store;
    tray = std::make_unique<SystemTrayService>(deps);
    // The tray is handed over as a getter, which reads the pointer when it is called and not when
    // the service is built.
    service = std::make_unique<DesktopWindowService>(plugins.windowManager, [this] { return tray.get(); });
  }
  // Drops the calls made during startup, so a test can compare the complete call list with what
  // its own action caused.
  void start() {
    platform::runTask(service->initialize());
    wm().clearCalls();
  }
  // Runs the work already queued without moving the virtual clock, which keeps the millisecond
  // counts of the quiet-period test exact.
  void settle() { platform::runLoopFor(platform::Millis(0)); }
  FakeWindowManager& wm() { return *plugins.windowManager; }

  platform::ScopedVirtualClock clock;
  ShellLogCapture logs;
  FakePlugins plugins;
  VpnConnectionStateStore store;
  std::unique_ptr<SystemTrayService> tray;
  std::unique_ptr<DesktopWindowService> service;
};

TEST_F(DesktopWindowServiceTest, StartPreventsClosingOnceAndReportsHealth) {
  EXPECT_EQ(platform::runTask(service->checkHealth()), ServiceHealth::unknown);
  platform::runTask(service->initialize());
  // The second start must do nothing: one setPreventClose call and one "initialized" line are
  // expected for both starts together.
  platform::runTask(service->initialize());
  settle();
  EXPECT_EQ(wm().count("setPreventClose true"), 1);
  EXPECT_TRUE(logs.has("Initializing DesktopWindowService")) << logs.all();
  EXPECT_EQ(logs.count("DesktopWindowService initialized"), 1) << logs.all();
  EXPECT_EQ(platform::runTask(service->checkHealth()), ServiceHealth::healthy);

  platform::runTask(service->dispose());
  // Health drops back to unknown on disposal although the lifecycle state does not change, so
  // neither can be derived from the other.
  EXPECT_EQ(platform::runTask(service->checkHealth()), ServiceHealth::unknown);
  // Only the end work ran: the lifecycle state stays as it was.
  EXPECT_EQ(service->metadata().state, ServiceState::initialized);
  // No longer listening: a close event does nothing.
  wm().clearCalls();
  wm().emit(WindowEvent::close);
  settle();
  EXPECT_TRUE(wm().calls.empty());
}

TEST_F(DesktopWindowServiceTest, StartWithoutWindowManagerFailsAndIsLogged) {
  platform::EngineBinding::detach();
  DesktopWindowService orphan(nullptr, [this] { return tray.get(); });
  // A failed start is both logged and thrown on to the caller, and it leaves the service in the
  // failed state.
  EXPECT_THROW(platform::runTask(orphan.initialize()), std::exception);
  settle();
  EXPECT_TRUE(logs.has("Failed to initialize DesktopWindowService: ")) << logs.all();
  EXPECT_EQ(platform::runTask(orphan.checkHealth()), ServiceHealth::unknown);
  EXPECT_EQ(orphan.metadata().state, ServiceState::failed);
}

TEST_F(DesktopWindowServiceTest, CloseRequestHidesToTheTray) {
  start();
  wm().emit(WindowEvent::close);
  settle();
  // Closing hides the window and takes it off the taskbar but must not destroy it, since the tray
  // has to bring the same window back.
  EXPECT_FALSE(wm().visible);
  EXPECT_TRUE(wm().skipTaskbar);
  EXPECT_FALSE(wm().destroyed);
  EXPECT_TRUE(logs.has("Intercepting window close; minimizing to tray")) << logs.all();
  EXPECT_TRUE(logs.has("Window minimized to tray")) << logs.all();
}

TEST_F(DesktopWindowServiceTest, CloseInterceptionSwallowsWindowFailures) {
  start();
  // Makes the window calls fail. The "Intercepting" line is written before them and the
  // "minimized" line only after they succeed, so the first appears alone and the error stays
  // inside the event handling.
  wm().failWith = "gone";
  wm().emit(WindowEvent::close);
  settle();
  EXPECT_TRUE(logs.has("Intercepting window close; minimizing to tray"));
  EXPECT_FALSE(logs.has("Window minimized to tray"));
}

TEST_F(DesktopWindowServiceTest, MaximiseIsUndoneAndConstraintsReapplied) {
  start();
  wm().maximized = true;
  wm().emit(WindowEvent::maximize);
  settle();
  // The unmaximize comes first here, so the isMaximized query at the end of the pass answers no
  // and no second unmaximize follows.
  std::vector<std::string> expected{"unmaximize"};
  expected.insert(expected.end(), kConstraintCalls.begin(), kConstraintCalls.end());
  EXPECT_EQ(wm().calls, expected);
  EXPECT_FALSE(wm().maximized);
  EXPECT_FALSE(wm().resizable);
  EXPECT_FALSE(wm().decorated);
}

TEST_F(DesktopWindowServiceTest, ConstraintsUnmaximiseAMaximisedWindow) {
  start();
  // No maximize event is sent: the pass itself has to find the maximised window through its
  // closing query, which puts "unmaximize" last.
  wm().maximized = true;
  platform::runTask(service->applyFixedWindowConstraints());
  EXPECT_EQ(wm().calls.back(), "unmaximize");
  EXPECT_EQ(wm().size, (platform::WindowSize{420, 842}));
}

TEST_F(DesktopWindowServiceTest, ResizeWithinQuietPeriodIsIgnoredAfterItReapplies) {
  start();
  platform::runTask(service->applyFixedWindowConstraints());
  wm().clearCalls();
  // The quiet period counts from the last application: a resize at 299 ms is ignored, one at 300
  // ms applies the rules again. The ignored resize must not restart the period, or the second one
  // would come only 1 ms into a new one.
  clock->advance(platform::Millis(299));
  wm().emit(WindowEvent::resize);
  settle();
  EXPECT_TRUE(wm().calls.empty());
  clock->advance(platform::Millis(1));
  wm().emit(WindowEvent::resize);
  settle();
  EXPECT_EQ(wm().calls, kConstraintCalls);
}

TEST_F(DesktopWindowServiceTest, OverlappingRequestsApplyOnce) {
  start();
  // Holds the first pass at the gate, so that the second request arrives while it is still under
  // way.
  wm().gate.emplace();
  platform::spawn(service->applyFixedWindowConstraints());
  platform::spawn(service->applyFixedWindowConstraints());
  // The completer is copied out before the gate is cleared: later window calls then find no gate,
  // and completing the copy releases the waiting pass. One list of calls in the end means the
  // second request was neither run beside the first nor queued after it.
  platform::Completer<void> gate = *wm().gate;
  wm().gate.reset();
  gate.complete();
  settle();
  EXPECT_EQ(wm().calls, kConstraintCalls);
}

TEST_F(DesktopWindowServiceTest, FailedApplicationIsLoggedAndTheNextOneRuns) {
  start();
  wm().failWith = "no window";
  // Returns normally: a failed pass is logged, not thrown. The clock stands still from here on, so
  // a resize below would fall into the quiet period if the failure had started one.
  platform::runTask(service->applyFixedWindowConstraints());
  settle();
  EXPECT_TRUE(logs.has("Failed to apply window constraints: no window")) << logs.all();
  wm().failWith.reset();
  wm().clearCalls();
  // The failure did not count as an application: a resize at once re-applies.
  wm().emit(WindowEvent::resize);
  settle();
  EXPECT_EQ(wm().calls, kConstraintCalls);
}

TEST_F(DesktopWindowServiceTest, ShowFromTrayShowsFocusesAndRefixes) {
  start();
  wm().visible = false;
  wm().skipTaskbar = true;
  platform::runTask(service->showMainWindowFromTray());
  // The window is shown before it is focused, then returns to the taskbar, and only then are the
  // size and frame rules applied again.
  std::vector<std::string> expected{"show", "focus", "setSkipTaskbar false"};
  expected.insert(expected.end(), kConstraintCalls.begin(), kConstraintCalls.end());
  EXPECT_EQ(wm().calls, expected);
  EXPECT_TRUE(wm().visible);
  EXPECT_FALSE(wm().skipTaskbar);
}

TEST_F(DesktopWindowServiceTest, OtherWindowEventsAreIgnored) {
  start();
  // Only close, maximize and resize lead to window calls in these tests; the events listed here
  // must cause none.
  for (auto e : {WindowEvent::focus, WindowEvent::blur, WindowEvent::unmaximize, WindowEvent::move,
                 WindowEvent::enterFullScreen, WindowEvent::leaveFullScreen, WindowEvent::minimize})
    wm().emit(e);
  settle();
  EXPECT_TRUE(wm().calls.empty());
}

}  // namespace
}  // namespace nelvo::testing
