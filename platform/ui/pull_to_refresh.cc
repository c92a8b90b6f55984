#include "platform/ui/pull_to_refresh.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <gtkmm/adjustment.h>

#include "platform/async/attempt.h"
#include "platform/async/spawn.h"

namespace nelvo::platform {

namespace {
// Pointer travel that still counts as a tap or a click on a row.
constexpr double kDragSlop = 8;
// Where the indicator rests below the top edge while it refreshes.
constexpr double kRestOffset = 16;

Task<void> nothingToDo() { co_return; }
}  // namespace

PullToRefresh::PullToRefresh(Gtk::ScrolledWindow* list, std::function<Task<void>()> onRefresh,
                             PullToRefreshOptions options)
    : list_(list), onRefresh_(std::move(onRefresh)), options_(options) {
  set_name("pull_to_refresh");
  add(*list_);
  indicator_.set_name("pull_to_refresh_indicator");
  indicator_.set_size_request(kIndicatorSize, kIndicatorSize);
  indicator_.signal_draw().connect(sigc::mem_fun(*this, &PullToRefresh::drawIndicator), false);
  add_overlay(indicator_);
  set_overlay_pass_through(indicator_, true);
  signal_get_child_position().connect(sigc::mem_fun(*this, &PullToRefresh::placeIndicator), false);

  // The capture phase sees a drag before the rows under the pointer do; the
  // drag is taken from them only once it really pulls.
  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect(sigc::mem_fun(*this, &PullToRefresh::onDragBegin));
  drag_->signal_drag_update().connect(sigc::mem_fun(*this, &PullToRefresh::onDragUpdate));
  // The gesture also ends when a row takes the press from it; the pull ends
  // only when the button is let go.
  drag_->signal_drag_end().connect([this](double, double) {
    bool held = false;
    if (!pointerY(&held) || !held) endDrag();
  });
  list_->add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  list_->signal_scroll_event().connect(sigc::mem_fun(*this, &PullToRefresh::onScroll), false);
  show_all_children();
}

void PullToRefresh::on_unmap() {
  // A pull in progress ends with the list leaving the screen; a running
  // refresh goes on and is shown again if the list comes back.
  track_.remove();
  dragFromTop_ = dragPulling_ = false;
  scrollRest_.cancel();
  if (!refreshing_) pull_ = 0;
  Gtk::Overlay::on_unmap();
}

bool PullToRefresh::listAtTop() const {
  auto adjustment = list_->get_vadjustment();
  return !adjustment || adjustment->get_value() <= adjustment->get_lower() + 0.5;
}

void PullToRefresh::setPull(double pull) {
  pull_ = std::max(0.0, pull);
  indicator_.queue_resize();
  indicator_.queue_draw();
}

std::optional<double> PullToRefresh::pointerY(bool* held) {
  GdkWindow* window = get_window() ? get_window()->gobj() : nullptr;
  GdkDevice* device = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(get_display()->gobj())) device = gdk_seat_get_pointer(seat);
  if (!window || !device) return std::nullopt;
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(window, device, &x, &y, &mask);
  if (held) *held = (mask & GDK_BUTTON1_MASK) != 0;
  // A widget without a window of its own is placed in its parent's window.
  if (!get_has_window()) y -= get_allocation().get_y();
  return y;
}

void PullToRefresh::onDragBegin(double, double) {
  track_.remove();
  dragPulling_ = false;
  dragFromTop_ = listAtTop() && !refreshing_;
  if (!dragFromTop_) return;
  // The row under the pointer may take the press for itself (which cancels
  // this gesture), and rows take presses through windows that ask for no
  // motion: so the pull follows the pointer itself, once a frame, until the
  // button is let go.
  const std::optional<double> start = pointerY(nullptr);
  if (!start) return;
  trackStartY_ = *start;
  track_ = TickCallback(*this, [this](std::int64_t) {
    bool held = false;
    const std::optional<double> y = pointerY(&held);
    if (!y || !held) {
      endDrag();
      return false;
    }
    onDragUpdate(0, *y - trackStartY_);
    return true;
  });
}

void PullToRefresh::onDragUpdate(double, double dy) {
  if (!dragFromTop_ || refreshing_) return;
  if (!dragPulling_) {
    if (dy <= kDragSlop) return;
    // From here the drag is a pull: gestures of the rows under it that have
    // not taken the press yet (a long press) lose it.
    dragPulling_ = true;
    if (drag_->is_active()) drag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
  }
  setPull(dy - kDragSlop);
}

void PullToRefresh::endDrag() {

  track_.remove();
  const bool pulling = dragPulling_;
  dragPulling_ = false;
  dragFromTop_ = false;
  if (!pulling || refreshing_) return;
  if (pull_ >= options_.triggerDistance) refresh();
  else setPull(0);
}

bool PullToRefresh::onScroll(GdkEventScroll* event) {
  if (refreshing_) return false;
  double up = 0;
  if (event->direction == GDK_SCROLL_UP) up = kWheelStep;
  if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0) up = -event->delta_y * kWheelStep;
  if (up <= 0 || !listAtTop()) {
    if (pull_ > 0 && !dragPulling_) setPull(0);
    return false;
  }
  setPull(pull_ + up);
  if (pull_ >= options_.triggerDistance) {
    scrollRest_.cancel();
    refresh();
  } else {
    // A short scroll past the top that stops is let go again.
    scrollRest_ = Timer::oneShot(Millis(kScrollRestMs), [this] {
      if (!refreshing_ && !dragPulling_) setPull(0);
    });
  }
  return true;
}

void PullToRefresh::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  setPull(options_.triggerDistance);
  spinStartUs_ = -1;
  spin_ = TickCallback(indicator_, [this](std::int64_t frameUs) {
    if (spinStartUs_ < 0) spinStartUs_ = frameUs;
    spinSeconds_ = (frameUs - spinStartUs_) / 1e6;
    indicator_.queue_draw();
    return true;
  });
  Task<void> work = onRefresh_ ? onRefresh_() : nothingToDo();
  spawn(run(this, alive_.token(), std::move(work)));
}

Task<void> PullToRefresh::run(PullToRefresh* self, AliveToken alive, Task<void> work) {
  // The refresh reports its own failures; here a failure only ends the spin.
  auto outcome = co_await attempt(std::move(work));
  (void)outcome;
  if (alive.expired()) co_return;
  self->refreshing_ = false;
  self->spin_.remove();
  self->setPull(0);
}

bool PullToRefresh::placeIndicator(Gtk::Widget* child, Gdk::Rectangle& allocation) {
  if (child != &indicator_) return false;
  // The indicator slides down from above the top edge as the pull grows.
  const double progress = std::min(1.0, pull_ / options_.triggerDistance);
  const int y = static_cast<int>(std::lround(-kIndicatorSize + progress * (kIndicatorSize + kRestOffset)));
  allocation = Gdk::Rectangle((get_allocated_width() - kIndicatorSize) / 2, y, kIndicatorSize, kIndicatorSize);
  return true;
}

bool PullToRefresh::drawIndicator(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (pull_ <= 0 && !refreshing_) return true;
  const double size = kIndicatorSize, c = size / 2;
  cr->set_source_rgba(0x0F / 255.0, 0x1B / 255.0, 0x33 / 255.0, 0.95);
  cr->arc(c, c, c - 1, 0, 2 * M_PI);
  cr->fill();
  const double r = c - 9;
  const double progress = std::min(1.0, pull_ / options_.triggerDistance);
  double start = -M_PI / 2, sweep = progress * 1.6 * M_PI;
  if (refreshing_) {
    start += std::fmod(spinSeconds_ / 1.2, 1.0) * 2 * M_PI;
    sweep = (0.15 + 0.55 * (0.5 - 0.5 * std::cos(spinSeconds_ * M_PI))) * 2 * M_PI;
  }
  cr->set_source_rgba(options_.color.redF(), options_.color.greenF(), options_.color.blueF(),
                      refreshing_ ? 1.0 : 0.4 + 0.6 * progress);
  cr->set_line_width(options_.strokeWidth);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->arc(c, c, r, start, start + std::max(sweep, 0.05));
  cr->stroke();
  return true;
}

}  // namespace nelvo::platform
