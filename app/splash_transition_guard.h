#pragma once
// A brand-coloured cover over the navigator at start: fully opaque while the
// cover flag is set, cleared 350 ms after the guard was created (unless it is
// gone by then), then faded out over 200 ms with an ease-out curve. The cover
// lets every pointer event through to the child. Timing comes from
// platform::Clock, so a virtual clock drives it in tests.
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <optional>

#include "platform/async/clock.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/color.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo {

class SplashTransitionGuard : public Gtk::Overlay {
 public:
  static constexpr platform::Color kCoverColor{0xFF005CE5u};
  static constexpr platform::Millis kCoverHold{350};
  static constexpr platform::Millis kFadeDuration{200};

  // `child` is a managed widget (the navigator), or null for an empty box.
  explicit SplashTransitionGuard(Gtk::Widget* child);
  ~SplashTransitionGuard() override;

  bool coverFlag() const { return coverFlag_; }
  // 1 while the flag is set, then down to 0 along the fade.
  double coverOpacity() const;
  // False once the fade has ended (the cover is then hidden).
  bool coverShown() const { return !faded_; }
  Gtk::Widget& cover() { return cover_; }

 private:
  void clearCoverFlag();
  void finishFade();
  bool drawCover(const Cairo::RefPtr<Cairo::Context>& cr);

  // A widget without a window of its own: a child window would catch the
  // pointer events that must reach the page below.
  Gtk::Box cover_;
  bool coverFlag_ = true;
  bool faded_ = false;
  std::optional<platform::Millis> fadeStart_;
  platform::Timer holdTimer_;
  platform::Timer fadeTimer_;
  platform::TickCallback redraw_;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
