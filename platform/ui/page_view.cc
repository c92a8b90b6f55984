/*
 * Keeps one fractional position, from which the strip works out where every page goes. Jumps,
 * animated moves and drags all change it through setPosition, which asks for a new layout.
 * Starting a drag stops a running move, and letting go picks a target page and hands it to
 * animateToPage. A move that runs to its end finishes in settle, which tells the listener only
 * when the page differs from the last one reported.
 */
#include "platform/ui/page_view.h"

#include <algorithm>
#include <cmath>

#include <glibmm/main.h>

#include "platform/ui/alive_token.h"
#include "platform/ui/placing_box.h"

namespace nelvo::platform {

// Lays the pages side by side, each as large as the view, shifted by the
// position, and draws only what lies inside the view.
class PageView::Strip : public PlacingBox {
 public:
  explicit Strip(PageView& owner) : PlacingBox(Gtk::ORIENTATION_HORIZONTAL, 0), owner_(owner) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    // The largest page sets the size, not the sum, since the pages share one view-sized place.
    minimum = natural = 0;
    for (auto* page : owner_.pages_) {
      int mn = 0, nt = 0;
      page->get_preferred_width(mn, nt);
      minimum = std::max(minimum, mn);
      natural = std::max(natural, nt);
    }
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = 0;
    for (auto* page : owner_.pages_) {
      int mn = 0, nt = 0;
      page->get_preferred_height_for_width(width, mn, nt);
      minimum = std::max(minimum, mn);
      natural = std::max(natural, nt);
    }
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    const int w = allocation.get_width(), h = allocation.get_height();
    const double sign = owner_.directionSign();
    for (std::size_t i = 0; i < owner_.pages_.size(); ++i) {
      auto* page = owner_.pages_[i];
      int mn = 0, nt = 0;
      page->get_preferred_width(mn, nt);
      // With a width of 400 and position 1.25, page 1 lands at -100 and page 2 at 300;
      // right-to-left text mirrors these to 100 and -300.
      const int x = static_cast<int>(std::lround(sign * (static_cast<double>(i) - owner_.position_) * w));
      Gtk::Allocation a(allocation.get_x() + x, allocation.get_y(), w, h);
      // Every page stays mapped: showing a page's window again would raise
      // it above the pager's input window.
      page->size_allocate(a);
    }
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cr->save();
    cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
    cr->clip();
    PlacingBox::on_draw(cr);
    cr->restore();
    return true;
  }

 private:
  PageView& owner_;
};

PageView::PageView(std::vector<Gtk::Widget*> pages) : pages_(std::move(pages)) {
  set_visible_window(false);
  // The pointer belongs to the pager, also over pages that have windows of
  // their own (pictures, drawings): they are shown, not touched.
  set_above_child(true);
  strip_ = Gtk::manage(new Strip(*this));
  for (auto* page : pages_) strip_->pack_start(*page, Gtk::PACK_SHRINK);
  add(*strip_);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double x, double y) { onDragBegin(x, y); });
  drag_->signal_drag_update().connect([this](double dx, double dy) { onDragUpdate(dx, dy); });
  drag_->signal_drag_end().connect([this](double dx, double dy) { onDragEnd(dx, dy); });
  show_all();
}

double PageView::directionSign() const { return get_direction() == Gtk::TEXT_DIR_RTL ? -1.0 : 1.0; }

void PageView::setPosition(double position) {
  const double last = std::max(0, pageCount() - 1);
  // Three pages allow 0 to 2, so a drag cannot pull past either end; without pages the range is 0
  // to 0.
  position_ = std::clamp(position, 0.0, last);
  // The position takes effect only when the strip allocates its pages again.
  strip_->queue_resize();
  queue_draw();
}

void PageView::jumpToPage(int index) {
  // A tick left running would overwrite the new position on the next frame.
  tick_.remove();
  setPosition(index);
  settle();
}

void PageView::animateToPage(int index, Millis duration, Curve curve) {
  if (pages_.empty()) return;
  index = std::clamp(index, 0, pageCount() - 1);
  from_ = position_;
  to_ = index;
  duration_ = duration;
  curve_ = curve;
  // The clock starts at the first frame, not at this call, so a late first frame skips none of the
  // move.
  startUs_ = -1;
  // Here the listener hears of the page before this call returns; an animated move reports later,
  // from an idle callback.
  if (duration.count() <= 0 || !get_mapped()) {
    jumpToPage(index);
    return;
  }
  tick_ = TickCallback(*this, [this](std::int64_t frameUs) {
    if (startUs_ < 0) startUs_ = frameUs;
    // Frame times are in microseconds: 70000 into a move of 280 ms gives 0.25, and a late frame
    // stops at 1.
    const double t = std::min(1.0, (frameUs - startUs_) / (duration_.count() * 1000.0));
    setPosition(from_ + (to_ - from_) * transformCurve(curve_, t));
    if (t < 1.0) return true;
    // Reported after this tick has ended: the listener may start a new move.
    Glib::signal_idle().connect_once(guard(aliveTokenOf(*this), [this] { settle(); }));
    return false;
  });
}

void PageView::settle() {
  const int settled = static_cast<int>(std::lround(position_));
  if (settled == page_) return;
  // Stored before the callback runs, so page() already gives the new page there.
  page_ = settled;
  if (onPageChanged_) {
    auto notify = onPageChanged_;  // the callback may replace it
    notify(settled);
  }
}

void PageView::onDragBegin(double, double) {
  if (!swipeEnabled_ || pages_.empty()) {
    drag_->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  // The drag takes over from wherever the move had got to, so dragStart_ may lie between two
  // pages.
  tick_.remove();
  dragging_ = true;
  dragStart_ = position_;
}

void PageView::onDragUpdate(double dx, double) {
  if (!dragging_) return;
  const double w = std::max(1, get_allocated_width());
  // Dragging left by 100 in a view 400 wide adds 0.25 page, or takes it away under right-to-left
  // text.
  setPosition(dragStart_ - directionSign() * dx / w);
}

void PageView::onDragEnd(double dx, double) {
  if (!dragging_) return;
  dragging_ = false;
  const double w = std::max(1, get_allocated_width());
  const double moved = -directionSign() * dx / w;  // in pages, towards the next one when positive
  // A short drag returns to the page nearest its start. From 1.4, a longer one goes to 2 or back
  // to 1; from a resting 1, to 2 or 0. A target beyond the ends is clamped by animateToPage.
  int target = static_cast<int>(std::lround(dragStart_));
  if (moved > kSwipeShare) target = static_cast<int>(std::floor(dragStart_)) + 1;
  else if (moved < -kSwipeShare) target = static_cast<int>(std::ceil(dragStart_)) - 1;
  animateToPage(target, Millis(kSettleMs), Curve::kEaseOutCubic);
}

}  // namespace nelvo::platform
