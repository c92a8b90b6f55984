#pragma once
// Control of the application's one top-level window.
#include <optional>
#include <string>

#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/plugins/plugin.h"

namespace nelvo::platform {

enum class WindowEvent {
  close,  // a close request while closing is prevented
  focus,
  blur,
  maximize,
  unmaximize,
  minimize,
  restore,
  resize,
  move,
  enterFullScreen,
  leaveFullScreen,
};

const char* windowEventName(WindowEvent event);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

enum class TitleBarStyle { normal, hidden };

// Options applied before the window is first shown.
struct WindowOptions {
  std::optional<WindowSize> size;
  bool center = false;
  std::optional<WindowSize> minimumSize;
  std::optional<WindowSize> maximumSize;
  bool transparentBackground = false;
  std::optional<bool> skipTaskbar;
  std::optional<TitleBarStyle> titleBarStyle;
};

class WindowManager : public Plugin {
 public:
  static constexpr const char* kPluginName = "WindowManagerPlugin";

  // Window events, delivered in a later loop turn.
  virtual Stream<WindowEvent> events() const = 0;

  // Applies `options` and completes when the window can be shown.
  virtual Task<void> waitUntilReadyToShow(WindowOptions options) = 0;

  virtual Task<void> setSize(WindowSize size) = 0;
  virtual Task<WindowSize> getSize() = 0;
  virtual Task<void> setMinimumSize(WindowSize size) = 0;
  virtual Task<void> setMaximumSize(WindowSize size) = 0;
  virtual Task<void> setResizable(bool resizable) = 0;
  virtual Task<bool> isResizable() = 0;
  virtual Task<void> setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) = 0;
  virtual Task<void> setAsFrameless() = 0;
  virtual Task<void> center() = 0;
  virtual Task<void> show() = 0;
  virtual Task<void> hide() = 0;
  virtual Task<bool> isVisible() = 0;
  virtual Task<void> focus() = 0;
  virtual Task<void> minimize() = 0;
  virtual Task<bool> isMaximized() = 0;
  virtual Task<void> unmaximize() = 0;
  virtual Task<void> setSkipTaskbar(bool skip) = 0;
  // While set, a close request leaves the window open and is delivered as
  // WindowEvent::close instead.
  virtual Task<void> setPreventClose(bool prevent) = 0;
  virtual Task<bool> isPreventClose() = 0;
  // Starts moving the window with the pointer (from a press on a drag area).
  virtual Task<void> startDragging() = 0;
  virtual Task<void> destroy() = 0;
};

}  // namespace nelvo::platform
