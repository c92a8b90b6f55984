#pragma once
// Animations driven by the GTK frame clock of a host widget.
#include <chrono>
#include <functional>
#include <optional>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/frame_callbacks.h"

namespace Gtk {
class Widget;
}

namespace nelvo::platform {

enum class Curve {
  kLinear,
  kEaseIn,
  kEaseOut,
  kEaseInOut,
  kEaseInCubic,
  kEaseOutCubic,
  kEaseInOutCubic,
  kEaseOutBack,
  kElasticOut,
  kElasticInOut
};

// Maps linear progress 0..1 to the curve's progress (0 -> 0, 1 -> 1; the
// back and elastic curves overshoot in between).
double transformCurve(Curve curve, double t);

enum class AnimationStatus { kDismissed, kForward, kReverse, kCompleted };

// A value from `lowerBound` to `upperBound` that moves over `duration` on the
// frame clock. It ticks only while its host widget is shown and stops for
// good when the host is destroyed. Listeners run on each change of value.
class AnimationController {
 public:
  AnimationController(Gtk::Widget& host, Millis duration, double lowerBound = 0.0, double upperBound = 1.0);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  double value() const { return value_; }
  // Jumps to `v` (clamped) and stops a running animation.
  void setValue(double v);
  AnimationStatus status() const { return status_; }
  bool isAnimating() const { return ticking_; }
  bool isCompleted() const { return status_ == AnimationStatus::kCompleted; }
  bool isDismissed() const { return status_ == AnimationStatus::kDismissed; }
  Millis duration() const { return duration_; }
  void setDuration(Millis d) { duration_ = d; }
  // Curve applied to every run (linear unless set).
  void setCurve(Curve c) { curve_ = c; }

  // Runs to the upper bound (from `from` when given).
  void forward(std::optional<double> from = std::nullopt);
  // Runs to the lower bound.
  void reverse(std::optional<double> from = std::nullopt);
  // Runs to `target` over the share of the duration that the distance needs
  // (or `duration` when given), along `curve`.
  void animateTo(double target, std::optional<Millis> duration = std::nullopt, std::optional<Curve> curve = std::nullopt);
  // Runs lower -> upper over and over (back and forth when `reverse`).
  void repeat(bool reverse = false);
  // Stops where it is; status stays as it was.
  void stop();

  [[nodiscard]] ListenerHandle addListener(std::function<void()> listener) { return values_.addListener(std::move(listener)); }
  [[nodiscard]] ListenerHandle addStatusListener(std::function<void(AnimationStatus)> listener);

  // Completes when the current run ends (reaches its target, is stopped or
  // its host is destroyed); at once when nothing runs.
  Task<void> finished();

  // False once the host widget has been destroyed.
  bool hostAlive() const { return !hostToken_.expired(); }

 private:
  void start(double target, Millis runDuration, Curve curve);
  bool onTick(std::int64_t frameTimeUs);
  void setStatus(AnimationStatus s);
  void endRun();

  Gtk::Widget* host_;
  AliveToken hostToken_;
  Millis duration_;
  double lower_, upper_;
  double value_;
  Curve curve_ = Curve::kLinear;
  AnimationStatus status_ = AnimationStatus::kDismissed;

  // The current run.
  bool ticking_ = false;
  double from_ = 0, to_ = 0;
  Millis runDuration_{0};
  Curve runCurve_ = Curve::kLinear;
  std::int64_t startUs_ = -1;
  bool repeating_ = false, repeatReverse_ = false;
  TickCallback tick_;
  std::optional<Completer<void>> done_;

  ChangeNotifier values_;
  ChangeNotifier statuses_;
  AliveScope alive_;
};

// A controller's value seen through a curve and mapped from `begin` to `end`.
class CurvedAnimation {
 public:
  CurvedAnimation(const AnimationController& parent, Curve curve, double begin = 0.0, double end = 1.0)
      : parent_(parent), curve_(curve), begin_(begin), end_(end) {}
  double value() const { return begin_ + (end_ - begin_) * transformCurve(curve_, parent_.value()); }

 private:
  const AnimationController& parent_;
  Curve curve_;
  double begin_, end_;
};

}  // namespace nelvo::platform
