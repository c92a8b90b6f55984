#pragma once
// A horizontal pager: one page fills the view at a time; the pages move with
// an animation or follow a pointer drag, and the pager reports the page it
// settles on when that is a new one. Under right-to-left text the next page
// comes in from the left.
#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/async/clock.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo::platform {

class PageView : public Gtk::EventBox {
 public:
  // A drag further than this share of the width goes on to the neighbour.
  static constexpr double kSwipeShare = 0.2;
  // How a released drag moves to the page it settles on.
  static constexpr int kSettleMs = 280;

  // `pages` are managed.
  explicit PageView(std::vector<Gtk::Widget*> pages);

  int pageCount() const { return static_cast<int>(pages_.size()); }
  // The page it rests on (the last one reported).
  int page() const { return page_; }
  // Where the view is, in pages (1.5: half-way from page 1 to page 2).
  double position() const { return position_; }
  bool animating() const { return tick_.active(); }

  void setOnPageChanged(std::function<void(int)> onPageChanged) { onPageChanged_ = std::move(onPageChanged); }
  void setSwipeEnabled(bool enabled) { swipeEnabled_ = enabled; }

  // Moves to `index` (clamped) over `duration` along `curve`.
  void animateToPage(int index, Millis duration, Curve curve);
  void jumpToPage(int index);

 private:
  class Strip;
  void setPosition(double position);
  void settle();
  void onDragBegin(double x, double y);
  void onDragUpdate(double dx, double dy);
  void onDragEnd(double dx, double dy);
  double directionSign() const;

  std::vector<Gtk::Widget*> pages_;
  Strip* strip_ = nullptr;
  double position_ = 0;
  int page_ = 0;
  std::function<void(int)> onPageChanged_;
  bool swipeEnabled_ = true;

  // The running move.
  TickCallback tick_;
  double from_ = 0, to_ = 0;
  Millis duration_{0};
  Curve curve_ = Curve::kLinear;
  std::int64_t startUs_ = -1;

  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double dragStart_ = 0;
  bool dragging_ = false;
};

}  // namespace nelvo::platform
