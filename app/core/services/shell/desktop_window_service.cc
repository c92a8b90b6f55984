/*
 * Subscribes to the window events at initialization, holds back the native close, and passes
 * close, maximize and resize to their handlers as spawned tasks. Closing hides the window and then
 * hands over to the tray service, while the other two end in applyFixedWindowConstraints, as does
 * the way back from the tray. The handlers suspend at each window call, so they keep a weak copy
 * of alive_ and test it before touching members again. Two more members stop the service from
 * reacting to its own resizing: applying_ during a pass and lastApplied_ shortly after it.
 */
#include "core/services/shell/desktop_window_service.h"
#include "core/utils/error_text.h"

#include <exception>

#include "core/services/shell/system_tray_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/embedder/engine_binding.h"

namespace nelvo {

namespace {
constexpr const char* kDesktopWindowServiceCategory = "desktop";

}  // namespace

DesktopWindowService::DesktopWindowService(std::shared_ptr<platform::WindowManager> windowManager,
                                           std::function<SystemTrayService*()> trayProvider)
    : BaseManagedService("DesktopWindowService", ServicePriority::low, ServiceType::of<DesktopWindowService>()),
      windowManager_(std::move(windowManager)),
      trayProvider_(std::move(trayProvider)) {}

// The tasks and the listener test whether their weak copy has expired, which happens once alive_
// itself is released with the other members.
DesktopWindowService::~DesktopWindowService() { *alive_ = false; }

// An injected manager wins; otherwise the plugin is looked up on each call. It throws when none is
// registered, so callers in this class call it inside their try blocks.
std::shared_ptr<platform::WindowManager> DesktopWindowService::windowManager() const {
  if (windowManager_) return windowManager_;
  auto wm = platform::EngineBinding::plugin<platform::WindowManager>();
  if (!wm) throw std::runtime_error("window manager plugin is not registered");
  return wm;
}

platform::Task<void> DesktopWindowService::performInitialization() {
  if (initialized_) {
    AppLogger::info("DesktopWindowService already initialized; skipping", kDesktopWindowServiceCategory);
    co_return;
  }
  AppLogger::info("Initializing DesktopWindowService", kDesktopWindowServiceCategory);
  std::exception_ptr failure;
  try {
    auto wm = windowManager();
    std::weak_ptr<bool> alive = alive_;
    // Subscribed before the native close is held back, because from then on a close request has an
    // effect only through this listener.
    windowEvents_ = wm->events().listen([this, alive](const platform::WindowEvent& event) {
      if (alive.lock()) onWindowEvent(event);
    });
    co_await wm->setPreventClose(true);
    trayService_ = trayProvider_ ? trayProvider_() : nullptr;
    initialized_ = true;
    AppLogger::info("DesktopWindowService initialized", kDesktopWindowServiceCategory);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // initialized_ is still false here, so a later call can try again; dropping the subscription
    // keeps a failed start from reacting to events.
    windowEvents_.cancel();
    AppLogger::error("Failed to initialize DesktopWindowService: " + errorText(failure), kDesktopWindowServiceCategory);
    std::rethrow_exception(failure);
  }
}

platform::Task<void> DesktopWindowService::performDisposal() {
  if (initialized_) {
    windowEvents_.cancel();
    initialized_ = false;
  }
  co_return;
}

platform::Task<void> DesktopWindowService::dispose() { co_await performDisposal(); }

platform::Task<ServiceHealth> DesktopWindowService::checkHealth() {
  co_return initialized_ ? ServiceHealth::healthy : ServiceHealth::unknown;
}

platform::Task<void> DesktopWindowService::applyFixedWindowConstraints() {
  // Resizing in here can raise resize events that lead back to this method while it is suspended;
  // such calls are dropped, not queued.
  if (applying_) co_return;
  applying_ = true;
  std::weak_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    auto wm = windowManager();
    co_await wm->setTitleBarStyle(platform::TitleBarStyle::hidden, true);
    co_await wm->setAsFrameless();
    co_await wm->setResizable(false);
    co_await wm->setSize({kFixedWidth, kFixedHeight});
    if (co_await wm->isMaximized()) co_await wm->unmaximize();
    if (alive.expired()) co_return;
    // Stamped only after every step succeeded, so a failed pass starts no new quiet period.
    lastApplied_ = platform::Clock::current().monotonicNow();
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before applying_ is written, since the service may have been destroyed during one of
  // the awaits.
  if (alive.expired()) co_return;
  if (failure) AppLogger::error("Failed to apply window constraints: " + errorText(failure), kDesktopWindowServiceCategory);
  applying_ = false;
}

platform::Task<void> DesktopWindowService::showMainWindowFromTray() {
  try {
    auto wm = windowManager();
    co_await wm->show();
    co_await wm->focus();
    // Undoes the setSkipTaskbar(true) of the tray's minimizeToTray.
    co_await wm->setSkipTaskbar(false);
  } catch (...) {
    co_return;
  }
  co_await applyFixedWindowConstraints();
}

platform::Task<void> DesktopWindowService::onWindowClose() {
  AppLogger::info("Intercepting window close; minimizing to tray", kDesktopWindowServiceCategory);
  std::weak_ptr<bool> alive = alive_;
  try {
    co_await windowManager()->hide();
    if (alive.expired()) co_return;
    // Hides the window again and also takes it off the taskbar, which the hide above does not do.
    if (trayService_) co_await trayService_->minimizeToTray();
    if (alive.expired()) co_return;
    AppLogger::info("Window minimized to tray", kDesktopWindowServiceCategory);
  } catch (...) {
    // A close that cannot hide the window leaves it open, which the user sees.
  }
}

platform::Task<void> DesktopWindowService::onWindowMaximize() {
  std::weak_ptr<bool> alive = alive_;
  try {
    co_await windowManager()->unmaximize();
  } catch (...) {
    // The window keeps its size limits; a failed un-maximise only leaves it as it is.
  }
  if (alive.expired()) co_return;
  co_await applyFixedWindowConstraints();
}

platform::Task<void> DesktopWindowService::onWindowResize() {
  // With constraints applied at 10000 ms, a resize at 10200 is ignored (200 < 300) and one at
  // 10300 applies them again. Before the first successful pass there is no stamp and nothing is
  // ignored.
  if (lastApplied_ && platform::Clock::current().monotonicNow() - *lastApplied_ < kResizeQuietPeriod) co_return;
  co_await applyFixedWindowConstraints();
}

void DesktopWindowService::onWindowEvent(platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::close:
    case platform::WindowEvent::maximize:
    case platform::WindowEvent::resize:
      platform::spawn(handleEvent(this, alive_, event));
      break;
    default:
      break;
  }
}

// Static, with the service as a plain pointer, so that the expiry test comes before any use of an
// object that may be gone when the task runs.
platform::Task<void> DesktopWindowService::handleEvent(DesktopWindowService* self, std::weak_ptr<bool> alive,
                                                      platform::WindowEvent event) {
  if (alive.expired()) co_return;
  switch (event) {
    case platform::WindowEvent::close: co_await self->onWindowClose(); break;
    case platform::WindowEvent::maximize: co_await self->onWindowMaximize(); break;
    case platform::WindowEvent::resize: co_await self->onWindowResize(); break;
    default: break;
  }
}

}  // namespace nelvo
