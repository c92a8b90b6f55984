#pragma once
// A WindowManager that records every call and keeps a simple window state.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/completer.h"
#include "platform/plugins/window_manager.h"

namespace nelvo::testing {

class FakeWindowManager : public platform::WindowManager {
 public:
  // Names of the calls in order ("setSize 420x842", "hide", ...).
  std::vector<std::string> calls;
  platform::WindowSize size{420, 842};
  bool visible = true;
  bool maximized = false;
  bool resizable = true;
  bool decorated = true;
  bool skipTaskbar = false;
  bool preventClose = false;
  bool destroyed = false;
  // When set, every call throws this message.
  std::optional<std::string> failWith;
  // When set, calls wait for it before they complete.
  std::optional<platform::Completer<void>> gate;

  // Delivers a window event the way the real window does (later loop turn).
  void emit(platform::WindowEvent event) { events_.add(event); }
  int count(const std::string& call) const;
  void clearCalls() { calls.clear(); }

  platform::Stream<platform::WindowEvent> events() const override { return events_.stream(); }
  platform::Task<void> waitUntilReadyToShow(platform::WindowOptions options) override;
  platform::Task<void> setSize(platform::WindowSize size) override;
  platform::Task<platform::WindowSize> getSize() override;
  platform::Task<void> setMinimumSize(platform::WindowSize size) override;
  platform::Task<void> setMaximumSize(platform::WindowSize size) override;
  platform::Task<void> setResizable(bool resizable) override;
  platform::Task<bool> isResizable() override;
  platform::Task<void> setTitleBarStyle(platform::TitleBarStyle style, bool windowButtonVisibility) override;
  platform::Task<void> setAsFrameless() override;
  platform::Task<void> center() override;
  platform::Task<void> show() override;
  platform::Task<void> hide() override;
  platform::Task<bool> isVisible() override;
  platform::Task<void> focus() override;
  platform::Task<void> minimize() override;
  platform::Task<bool> isMaximized() override;
  platform::Task<void> unmaximize() override;
  platform::Task<void> setSkipTaskbar(bool skip) override;
  platform::Task<void> setPreventClose(bool prevent) override;
  platform::Task<bool> isPreventClose() override;
  platform::Task<void> startDragging() override;
  platform::Task<void> destroy() override;

 private:
  platform::Task<void> record(std::string call);
  platform::StreamController<platform::WindowEvent> events_;
};

}  // namespace nelvo::testing
