#pragma once
// The frame of the one frameless window: a 32-pixel title strip that moves
// the window, minimise and close buttons, rounded corners in the brand blue,
// and the application below the strip.
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/animation_controller.h"
#include "platform/ui/color.h"

namespace nelvo::platform {
class WindowManager;
}

namespace nelvo {

// One round button of the title strip.
class DesktopWindowButton : public Gtk::DrawingArea {
 public:
  enum class Icon { kMinimize, kClose };
  DesktopWindowButton(Icon icon, std::string label, bool isDark, std::function<void()> onPressed);

  bool hovered() const { return hovered_; }
  const std::string& label() const { return label_; }
  bool isClose() const { return icon_ == Icon::kClose; }
  // Colours drawn now (they move over 120 ms when the hover state changes).
  platform::Color currentFill() const;
  platform::Color currentBorder() const;
  platform::Color currentIcon() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  void setHovered(bool hovered);
  Icon icon_;
  std::string label_;
  bool dark_;
  std::function<void()> onPressed_;
  bool hovered_ = false;
  bool pressed_ = false;
  platform::AnimationController hover_;
  platform::ListenerHandle hoverRedraw_;
};

class DesktopLayout : public Gtk::Overlay {
 public:
  static constexpr int kTitleBarHeight = 32;
  static constexpr double kCornerRadius = 10;

  // `app` is a managed widget; `windowManager` moves and minimises the window
  // (without one the layout asks GTK directly). Close asks the window to close,
  // which the window service turns into hiding it to the tray.
  explicit DesktopLayout(Gtk::Widget* app, std::shared_ptr<platform::WindowManager> windowManager = nullptr,
                         bool isDark = true);

  platform::Color frameColor() const;
  platform::Color borderColor() const;
  Gtk::Widget* titleStrip() { return &strip_; }
  DesktopWindowButton* minimizeButton() { return minimize_; }
  DesktopWindowButton* closeButton() { return close_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void startDrag(GdkEventButton* event);
  void minimizeWindow();
  void closeWindow();

  bool dark_;
  std::shared_ptr<platform::WindowManager> windowManager_;
  Gtk::EventBox strip_;
  DesktopWindowButton* minimize_ = nullptr;
  DesktopWindowButton* close_ = nullptr;
};

}  // namespace nelvo
