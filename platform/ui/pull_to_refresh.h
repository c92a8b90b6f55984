#pragma once
// Pull to refresh for a scrolled list: dragging the list down while it shows
// its top, or scrolling up past its top, pulls an indicator down from the top
// edge; pulled far enough (and let go, for a drag) it runs the refresh action
// and spins until the action's task ends. One refresh runs at a time.
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/color.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo::platform {

struct PullToRefreshOptions {
  Color color{0xFF22C55Eu};
  double strokeWidth = 2.5;
  // How far the pointer must pull (or the wheel scroll past the top) to refresh.
  double triggerDistance = 80;
};

class PullToRefresh : public Gtk::Overlay {
 public:
  static constexpr int kIndicatorSize = 36;
  // Scroll past the top that is forgotten when the wheel rests this long.
  static constexpr int kScrollRestMs = 400;
  // A discrete wheel step counts as this many pixels of pull.
  static constexpr double kWheelStep = 30;

  // `list` is a managed scrolled window; `onRefresh` starts the refresh and
  // its task ends when the refresh has ended (a failure ends it too).
  PullToRefresh(Gtk::ScrolledWindow* list, std::function<Task<void>()> onRefresh, PullToRefreshOptions options = {});

  // Runs the refresh as a pull would (nothing while one runs).
  void refresh();
  bool isRefreshing() const { return refreshing_; }
  // The distance pulled now (0 at rest), of the pointer or the wheel.
  double pullDistance() const { return pull_; }
  Gtk::ScrolledWindow& list() { return *list_; }
  Gtk::Widget& indicator() { return indicator_; }

 protected:
  void on_unmap() override;

 private:
  bool listAtTop() const;
  void setPull(double pull);
  void onDragBegin(double x, double y);
  void onDragUpdate(double dx, double dy);
  void endDrag();
  // The pointer's height over this widget now; `held` tells whether the
  // primary button is down.
  std::optional<double> pointerY(bool* held);
  bool onScroll(GdkEventScroll* event);
  bool placeIndicator(Gtk::Widget* child, Gdk::Rectangle& allocation);
  bool drawIndicator(const Cairo::RefPtr<Cairo::Context>& cr);
  static Task<void> run(PullToRefresh* self, AliveToken alive, Task<void> work);

  Gtk::ScrolledWindow* list_;
  std::function<Task<void>()> onRefresh_;
  PullToRefreshOptions options_;
  Gtk::DrawingArea indicator_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  bool dragFromTop_ = false;
  bool dragPulling_ = false;
  double pull_ = 0;
  bool refreshing_ = false;
  double spinSeconds_ = 0;
  std::int64_t spinStartUs_ = -1;
  TickCallback spin_;
  TickCallback track_;
  double trackStartY_ = 0;
  Timer scrollRest_;
  AliveScope alive_;
};

}  // namespace nelvo::platform
