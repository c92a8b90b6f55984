/*
 * Moves a number between two bounds on the frame ticks of a host widget and reports value and
 * status changes to listeners. forward, reverse, animateTo and repeat set a status and call start,
 * which records the run and installs the tick callback; onTick then turns frame time into
 * progress, shapes it with transformCurve and writes value_. Reaching the target, stop and the
 * host's destruction lead to endRun, which wakes those waiting in finished. Listeners run inside
 * these calls, so onTick checks an alive token in case one destroys the controller.
 */
#include "platform/ui/animation_controller.h"

#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nelvo::platform {

double transformCurve(Curve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Returning the ends exactly matters for the elastic curves: at t = 1 the kElasticOut formula
  // gives 1 + 2^-10, about 1.001.
  if (t == 0.0 || t == 1.0) return t;
  // Cubic Bezier curves with the usual control points, solved for x = t.
  auto bezier = [t](double x1, double y1, double x2, double y2) {
    auto at = [](double a, double b, double m) {
      return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
    };
    // Bisects for the curve parameter m whose x equals t, which works because x never falls as m
    // grows while both x control values lie in 0..1. Forty halvings narrow m to about 1e-12.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < t) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
  switch (curve) {
    case Curve::kLinear: return t;
    case Curve::kEaseIn: return bezier(0.42, 0.0, 1.0, 1.0);
    case Curve::kEaseOut: return bezier(0.0, 0.0, 0.58, 1.0);
    case Curve::kEaseInOut: return bezier(0.42, 0.0, 0.58, 1.0);
    case Curve::kEaseInCubic: return bezier(0.55, 0.055, 0.675, 0.19);
    case Curve::kEaseOutCubic: return bezier(0.215, 0.61, 0.355, 1.0);
    case Curve::kEaseInOutCubic: return bezier(0.645, 0.045, 0.355, 1.0);
    case Curve::kEaseOutBack: return bezier(0.175, 0.885, 0.32, 1.275);
    case Curve::kElasticOut: {
      const double period = 0.4, s = period / 4.0;
      return std::pow(2.0, -10 * t) * std::sin((t - s) * (std::numbers::pi * 2.0) / period) + 1.0;
    }
    case Curve::kElasticInOut: {
      // u runs from -1 to 1 and each half has its own envelope; at u = 0 the wave is -1 and both
      // formulas give 0.5, so the halves join.
      const double period = 0.4, s = period / 4.0, u = 2.0 * t - 1.0;
      const double wave = std::sin((u - s) * (std::numbers::pi * 2.0) / period);
      if (u < 0.0) return -0.5 * std::pow(2.0, 10.0 * u) * wave;
      return std::pow(2.0, -10.0 * u) * wave * 0.5 + 1.0;
    }
  }
  return t;
}

AnimationController::AnimationController(Gtk::Widget& host, Millis duration, double lowerBound, double upperBound)
    : host_(&host),
      hostToken_(aliveTokenOf(host)),
      duration_(duration),
      lower_(lowerBound),
      upper_(upperBound),
      value_(lowerBound) {
  onWidgetDestroyed(host, guard(alive_.token(), [this] {
    // The host is going away: stop for good and release anyone waiting.
    host_ = nullptr;
    tick_ = TickCallback();
    ticking_ = false;
    repeating_ = false;
    endRun();
  }));
}

AnimationController::~AnimationController() {
  // The token goes first, so an onTick still on the stack sees it expired after its listener
  // returns and touches no member.
  alive_.reset();
  tick_.remove();
  if (done_) done_->complete();
}

void AnimationController::setValue(double v) {
  stop();
  value_ = std::clamp(v, lower_, upper_);
  values_.notifyListeners();
  if (value_ == upper_) setStatus(AnimationStatus::kCompleted);
  else if (value_ == lower_) setStatus(AnimationStatus::kDismissed);
}

void AnimationController::forward(std::optional<double> from) {
  if (from) value_ = std::clamp(*from, lower_, upper_);
  repeating_ = false;
  setStatus(AnimationStatus::kForward);
  const double span = upper_ - lower_;
  // Scales the duration by the distance left: with bounds 0 and 1, a value of 0.25 and 300 ms, the
  // run takes 225 ms. Equal bounds give 0, which makes start jump.
  const double share = span > 0 ? (upper_ - value_) / span : 0;
  start(upper_, Millis(static_cast<std::int64_t>(std::llround(duration_.count() * share))), curve_);
}

void AnimationController::reverse(std::optional<double> from) {
  if (from) value_ = std::clamp(*from, lower_, upper_);
  repeating_ = false;
  setStatus(AnimationStatus::kReverse);
  const double span = upper_ - lower_;
  const double share = span > 0 ? (value_ - lower_) / span : 0;
  start(lower_, Millis(static_cast<std::int64_t>(std::llround(duration_.count() * share))), curve_);
}

void AnimationController::animateTo(double target, std::optional<Millis> duration, std::optional<Curve> curve) {
  target = std::clamp(target, lower_, upper_);
  repeating_ = false;
  setStatus(target >= value_ ? AnimationStatus::kForward : AnimationStatus::kReverse);
  Millis d = duration.value_or(Millis(0));
  if (!duration) {
    const double span = upper_ - lower_;
    d = Millis(static_cast<std::int64_t>(std::llround(duration_.count() * (span > 0 ? std::abs(target - value_) / span : 0))));
  }
  start(target, d, curve.value_or(curve_));
}

void AnimationController::repeat(bool reverse) {
  repeatReverse_ = reverse;
  setStatus(AnimationStatus::kForward);
  start(upper_, duration_, curve_);
  repeating_ = true;
}

void AnimationController::stop() {
  if (!ticking_) return;
  ticking_ = false;
  repeating_ = false;
  tick_.remove();
  endRun();
}

ListenerHandle AnimationController::addStatusListener(std::function<void(AnimationStatus)> listener) {
  // Reads status_ when called, so if an earlier listener changes the status again, later ones
  // receive the newest value.
  return statuses_.addListener([this, listener = std::move(listener)] { listener(status_); });
}

Task<void> AnimationController::finished() {
  if (!ticking_ || !done_) co_return;
  // The copy lives in the coroutine frame, so the wait does not depend on done_ or the controller
  // staying in place.
  Completer<void> done = *done_;
  co_await done.wait();
}

void AnimationController::start(double target, Millis runDuration, Curve curve) {
  tick_.remove();
  from_ = value_;
  to_ = target;
  runDuration_ = runDuration;
  runCurve_ = curve;
  startUs_ = -1;
  // An unfinished completer is kept, so those waiting on an interrupted run go on waiting until
  // the new one ends.
  if (!done_ || done_->isCompleted()) done_.emplace();
  if (!host_ || runDuration.count() <= 0 || from_ == to_) {
    // Nothing to animate (or nowhere to animate): jump there.
    ticking_ = false;
    value_ = to_;
    values_.notifyListeners();
    if (value_ == upper_ && status_ == AnimationStatus::kForward) setStatus(AnimationStatus::kCompleted);
    if (value_ == lower_ && status_ == AnimationStatus::kReverse) setStatus(AnimationStatus::kDismissed);
    endRun();
    return;
  }
  ticking_ = true;
  tick_ = TickCallback(*host_, [this](std::int64_t us) { return onTick(us); });
}

bool AnimationController::onTick(std::int64_t frameTimeUs) {
  if (!ticking_) return false;
  if (startUs_ < 0) startUs_ = frameTimeUs;
  // Microseconds to milliseconds: 75000 us into a 300 ms run gives 75, and so t = 0.25.
  const double elapsedMs = (frameTimeUs - startUs_) / 1000.0;
  const double t = std::min(1.0, elapsedMs / static_cast<double>(runDuration_.count()));
  value_ = from_ + (to_ - from_) * transformCurve(runCurve_, t);
  // Rounding may leave the sum a hair off the target, and the comparisons with upper_ and lower_
  // below need the exact bound.
  if (t >= 1.0) value_ = to_;
  AliveToken alive = alive_.token();
  values_.notifyListeners();
  if (alive.expired()) return false;  // a listener destroyed the controller
  if (t < 1.0) return ticking_;
  if (repeating_) {
    // Next lap: turn round or jump back to the start.
    startUs_ = frameTimeUs;
    if (repeatReverse_) {
      // A run that started between the bounds turns round at the bounds, so
      // every later lap covers the whole range.
      from_ = to_;
      to_ = to_ == upper_ ? lower_ : upper_;
      setStatus(to_ == upper_ ? AnimationStatus::kForward : AnimationStatus::kReverse);
    } else {
      value_ = from_;
    }
    return true;
  }
  ticking_ = false;
  if (value_ == upper_) setStatus(AnimationStatus::kCompleted);
  else if (value_ == lower_) setStatus(AnimationStatus::kDismissed);
  if (alive.expired()) return false;
  // The tick handle is released by GTK once we return false.
  tick_ = TickCallback();
  endRun();
  return false;
}

void AnimationController::setStatus(AnimationStatus s) {
  if (status_ == s) return;
  status_ = s;
  statuses_.notifyListeners();
}

void AnimationController::endRun() {
  if (done_ && !done_->isCompleted()) {
    // Completes through a local copy, so the call does not rely on done_ staying in place.
    auto done = *done_;
    done.complete();
  }
}

}  // namespace nelvo::platform
