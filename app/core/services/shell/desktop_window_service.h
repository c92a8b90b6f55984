#pragma once
// Keeps the one window at its fixed size and frameless look, turns a close
// request into hiding the window to the tray, and brings it back from there.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/services/foundation/managed_service.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/plugins/window_manager.h"

namespace nelvo {

class SystemTrayService;

class DesktopWindowService : public BaseManagedService {
 public:
  static constexpr int kFixedWidth = 420;
  static constexpr int kFixedHeight = 842;
  static constexpr std::chrono::milliseconds kResizeQuietPeriod{300};

  // A null window manager falls back to the embedder's plugin; without a
  // tray provider the window has no tray to hide into.
  explicit DesktopWindowService(std::shared_ptr<platform::WindowManager> windowManager = nullptr,
                                std::function<SystemTrayService*()> trayProvider = nullptr);
  ~DesktopWindowService() override;

  // Runs only the end work; the lifecycle state stays as it is.
  platform::Task<void> dispose() override;
  platform::Task<ServiceHealth> checkHealth() override;

  platform::Task<void> applyFixedWindowConstraints();
  platform::Task<void> showMainWindowFromTray();

  platform::Task<void> onWindowClose();
  platform::Task<void> onWindowMaximize();
  platform::Task<void> onWindowResize();

  bool isInitialized() const { return initialized_; }

 protected:
  platform::Task<void> performInitialization() override;
  platform::Task<void> performDisposal() override;

 private:
  std::shared_ptr<platform::WindowManager> windowManager() const;
  void onWindowEvent(platform::WindowEvent event);
  static platform::Task<void> handleEvent(DesktopWindowService* self, std::weak_ptr<bool> alive,
                                          platform::WindowEvent event);

  std::shared_ptr<platform::WindowManager> windowManager_;
  std::function<SystemTrayService*()> trayProvider_;
  platform::Subscription windowEvents_;
  bool initialized_ = false;
  SystemTrayService* trayService_ = nullptr;
  bool applying_ = false;
  std::optional<std::chrono::milliseconds> lastApplied_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
