/*
 * Moves the cover through three states: flag set, fading, faded. The hold timer calls
 * clearCoverFlag(), which starts the fade timer that ends in finishFade(). Opacity is not stored:
 * drawCover() asks coverOpacity(), which derives it from the clock, so late or skipped frames do
 * not lengthen the fade. Timer and tick callbacks are bound to the alive token, which the
 * destructor resets before it cancels them.
 */
#include "splash_transition_guard.h"

#include <algorithm>

#include "platform/ui/animation_controller.h"

namespace nelvo {

SplashTransitionGuard::SplashTransitionGuard(Gtk::Widget* child) {
  set_name("SplashTransitionGuard");
  add(child ? *child : *Gtk::manage(new Gtk::Box()));
  cover_.set_name("SplashTransitionGuardCover");
  // The false connects this handler ahead of the default one, so the true that drawCover() returns
  // stops the box's own drawing.
  cover_.signal_draw().connect(sigc::mem_fun(*this, &SplashTransitionGuard::drawCover), false);
  add_overlay(cover_);
  set_overlay_pass_through(cover_, true);
  cover_.show();
  // A guard that is gone never clears its flag.
  holdTimer_ = platform::Timer::oneShot(kCoverHold, platform::guard(alive_.token(), [this] { clearCoverFlag(); }));
}

SplashTransitionGuard::~SplashTransitionGuard() {
  alive_.reset();
  holdTimer_.cancel();
  fadeTimer_.cancel();
  redraw_.remove();
}

double SplashTransitionGuard::coverOpacity() const {
  if (coverFlag_) return 1.0;
  if (faded_ || !fadeStart_) return 0.0;
  // 50 ms into the fade this gives 0.25; a frame at 230 ms gives 1.15, which the clamp below holds
  // at 1.0.
  const double elapsed =
      static_cast<double>((platform::Clock::current().monotonicNow() - *fadeStart_).count()) / kFadeDuration.count();
  return 1.0 - platform::transformCurve(platform::Curve::kEaseOut, std::clamp(elapsed, 0.0, 1.0));
}

void SplashTransitionGuard::clearCoverFlag() {
  coverFlag_ = false;
  // Set together with the flag: with the flag cleared and no start time, coverOpacity() returns 0
  // and the cover would vanish without a fade.
  fadeStart_ = platform::Clock::current().monotonicNow();
  // Redraw on every frame of the fade; the end comes from the clock.
  redraw_ = platform::TickCallback(cover_, platform::guard(alive_.token(), [this](std::int64_t) {
                                     cover_.queue_draw();
                                     return !faded_;
                                   }));
  fadeTimer_ = platform::Timer::oneShot(kFadeDuration, platform::guard(alive_.token(), [this] { finishFade(); }));
  cover_.queue_draw();
}

void SplashTransitionGuard::finishFade() {
  faded_ = true;
  redraw_.remove();
  cover_.hide();
}

bool SplashTransitionGuard::drawCover(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double opacity = coverOpacity();
  if (opacity <= 0) return true;
  cr->set_source_rgba(kCoverColor.redF(), kCoverColor.greenF(), kCoverColor.blueF(), opacity);
  cr->paint();
  return true;
}

}  // namespace nelvo
