/*
 * Scrolls a picker's list so that a section that has just been expanded can be seen. A request
 * waits for a frame and then the settle time, so sizes are read after the expansion; scrollNow
 * picks an offset and animates the vertical adjustment towards it, and a section that is not tall
 * then gets a second, shorter scroll for room below it. Widgets may disappear during these waits,
 * so the delayed steps hold a SectionKey and ask it for the widget again. A scrolled window owns
 * at most one animation, and starting another deletes the one before.
 */
#include "ui/server_picker/server_picker_scroll.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo {

using platform::AnimationController;
using platform::Curve;
using platform::Millis;

void SectionKey::attach(Gtk::Widget& widget) {
  widget_ = &widget;
  // A fresh token for each attachment retires the handlers of earlier ones. If a rebuild attaches
  // widget B before widget A is destroyed, A's handler finds its token expired and leaves B in
  // place.
  attachment_ = std::make_shared<char>(0);
  std::weak_ptr<char> mine = attachment_;
  // The handler may outlive the key. The token dies with the key, so expired() is tested first and
  // this is not touched afterwards.
  platform::onWidgetDestroyed(widget, [this, mine] {
    // Only the attachment still in place clears the key.
    if (!mine.expired() && attachment_ == mine.lock()) widget_ = nullptr;
  });
}

namespace {

// One running scroll per scrolled window; a new one replaces it.
class AdjustmentAnimation {
 public:
  AdjustmentAnimation(Gtk::ScrolledWindow& scroll, double target, Millis duration, std::function<bool()> stillMounted,
                      std::function<void()> onDone)
      : adjustment_(scroll.get_vadjustment()),
        from_(adjustment_->get_value()),
        to_(target),
        stillMounted_(std::move(stillMounted)),
        onDone_(std::move(onDone)),
        controller_(scroll, duration) {
    values_ = controller_.addListener([this] {
      // Called on each tick without a null check, so an animation must be given a non-empty
      // stillMounted.
      if (!stillMounted_()) {
        controller_.stop();
        return;
      }
      // The controller's value is already eased, so plain interpolation is enough: from 100 to
      // 300, a value of 0.25 gives 150.
      adjustment_->set_value(from_ + (to_ - from_) * controller_.value());
    });
    statuses_ = controller_.addStatusListener([this](platform::AnimationStatus status) {
      if (status != platform::AnimationStatus::kCompleted || !onDone_) return;
      // The callback may start the next animation, which replaces this one.
      auto done = std::move(onDone_);
      // Posted instead of called here, because replacing the animation deletes the object whose
      // listener is running.
      platform::post(done);
    });
    controller_.animateTo(1.0, duration, Curve::kEaseOutCubic);
  }

 private:
  // Declared before from_, whose initialiser reads it; members are initialised in declaration
  // order.
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  double from_, to_;
  std::function<bool()> stillMounted_;
  std::function<void()> onDone_;
  AnimationController controller_;
  // Declared after controller_, so the handles are destroyed before it.
  platform::ListenerHandle values_, statuses_;
};

constexpr const char* kAnimationKey = "nelvo-picker-scroll";

void animateScroll(Gtk::ScrolledWindow& scroll, double target, Millis duration, std::function<bool()> stillMounted,
                   std::function<void()> onDone) {
  auto* animation = new AdjustmentAnimation(scroll, target, duration, std::move(stillMounted), std::move(onDone));
  // The window's GObject takes ownership. Setting the same key again runs the deleter on the
  // previous animation, and so does finalising the window, so the pointer must not be deleted
  // elsewhere.
  g_object_set_data_full(G_OBJECT(scroll.gobj()), kAnimationKey, animation,
                         [](gpointer p) { delete static_cast<AdjustmentAnimation*>(p); });
}

// The section's top in the coordinates of the scrolled content.
bool sectionTop(Gtk::Widget& section, Gtk::ScrolledWindow& scroll, double& top) {
  Gtk::Widget* content = scroll.get_child();
  // A child that cannot scroll by itself sits inside a viewport. Measuring against the viewport's
  // child gives a position that does not change with the current scroll offset.
  if (auto* bin = dynamic_cast<Gtk::Bin*>(content); bin && dynamic_cast<Gtk::Viewport*>(content)) content = bin->get_child();
  if (!content) return false;
  int x = 0, y = 0;
  if (!section.translate_coordinates(*content, 0, 0, x, y)) return false;
  top = y;
  return true;
}

}  // namespace

// Starts at the parent, so a widget that is itself a scrolled window is not its own answer.
Gtk::ScrolledWindow* ServerPickerScroll::enclosingScroll(Gtk::Widget& widget) {
  for (Gtk::Widget* w = widget.get_parent(); w; w = w->get_parent())
    if (auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(w)) return scroll;
  return nullptr;
}

void ServerPickerScroll::ensureExpandedSectionVisible(std::shared_ptr<SectionKey> key,
                                                      std::function<bool()> stillMounted) {
  if (!key || !key->widget()) return;
  Gtk::Widget& section = *key->widget();
  // The lambdas hold the key, not the widget, as the section may be rebuilt or destroyed during
  // the wait; scrollNow looks it up again.
  platform::addPostFrameCallback(section, [key, stillMounted] {
    platform::Clock::current().schedule(kSettle, [key, stillMounted] { scrollNow(key, stillMounted); });
  });
}

void ServerPickerScroll::scrollNow(std::shared_ptr<SectionKey> key, std::function<bool()> stillMounted) {
  // An empty callback counts as no longer mounted.
  if (!stillMounted || !stillMounted()) return;
  Gtk::Widget* section = key->widget();
  // GTK reports a height of 1 before a widget has been laid out, so such a size says nothing about
  // the section.
  if (!section || !section->get_mapped() || section->get_allocated_height() <= 1) return;
  Gtk::ScrolledWindow* scroll = enclosingScroll(*section);
  if (!scroll) return;
  auto adj = scroll->get_vadjustment();
  const double page = adj->get_page_size();
  const double height = section->get_allocated_height();
  // With a page of 400 the limit is 340: a section 350 high is aligned by its top, since little
  // else would fit beside it.
  const bool tall = page > 0 && height > kTallShare * page;
  double top = 0;
  if (!sectionTop(*section, *scroll, top)) return;
  // When the content is shorter than the page this falls back to the lower bound, which keeps the
  // clamp's limits in order.
  const double maxOffset = std::max(adj->get_lower(), adj->get_upper() - page);
  const double current = adj->get_value();
  // A section already fully in view keeps the current offset. With page 400, offset 100, top 450
  // and height 200, the end at 650 lies below 500, so the target is 250.
  double target = current;
  if (tall) {
    target = top;  // its top at the top of the viewport
  } else if (top + height > current + page) {
    target = top + height - page;  // the least movement that shows its end
  } else if (top < current) {
    target = top;
  }
  target = std::clamp(target, adj->get_lower(), maxOffset);
  auto afterScroll = [key, stillMounted, tall] {
    if (!stillMounted() || tall) return;
    if (Gtk::Widget* s = key->widget()) _nudgeForBottomBreathingRoom(*s);
  };
  // Less than half a pixel is not worth an animation, but the room below the section is still
  // checked.
  if (std::abs(target - current) < 0.5) {
    afterScroll();
    return;
  }
  animateScroll(*scroll, target, kScroll, stillMounted, afterScroll);
}

void ServerPickerScroll::_nudgeForBottomBreathingRoom(Gtk::Widget& section) {
  if (!section.get_mapped() || section.get_allocated_height() <= 1) return;
  Gtk::ScrolledWindow* scroll = enclosingScroll(section);
  if (!scroll) return;
  auto adj = scroll->get_vadjustment();
  double top = 0;
  if (!sectionTop(section, *scroll, top)) return;
  const double page = adj->get_page_size();
  // The offset at which the section's end meets the viewport's bottom edge: top 450, height 200
  // and page 400 give 250.
  const double reveal = top + section.get_allocated_height() - page;
  const double current = adj->get_value();
  if (std::abs(current - reveal) > kAtEndTolerance) return;  // the section does not end at the bottom edge
  // A desktop window has no bottom view padding.
  const double inset = 0;
  // From 250 the target is 266, limited to the end of the content. At 266 the offset is 16 away
  // from reveal, beyond the tolerance of 12, so a repeated call does not push further.
  const double target =
      std::clamp(reveal + inset + kBreathingRoom, adj->get_lower(), std::max(adj->get_lower(), adj->get_upper() - page));
  if (std::abs(target - current) < 1) return;
  // The animation belongs to the scrolled window, which can outlive the section, so it watches the
  // section's token instead of holding a reference.
  platform::AliveToken alive = platform::aliveTokenOf(section);
  animateScroll(*scroll, target, kNudge, [alive] { return !alive.expired(); }, nullptr);
}

std::shared_ptr<SectionKey> PickerSectionKeys::keyFor(const std::string& groupKey) {
  // An unknown key creates an empty entry, filled on the next line with a SectionKey that has no
  // widget yet.
  auto& key = keys_[groupKey];
  if (!key) key = std::make_shared<SectionKey>();
  return key;
}

void PickerSectionKeys::reveal(const std::string& groupKey, std::function<bool()> stillShown) {
  // Nothing scrolls unless a widget has been attached to this key beforehand.
  ServerPickerScroll::ensureExpandedSectionVisible(keyFor(groupKey), std::move(stillShown));
}

}  // namespace nelvo
