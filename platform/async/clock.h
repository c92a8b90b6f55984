#pragma once
// One source of time for the whole process. Every timer, delay and "later loop
// turn" goes through the current Clock, so tests can swap in a VirtualClock and
// run minutes of timers in microseconds.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace nelvo::platform {

using Millis = std::chrono::milliseconds;
using TimerId = std::uint64_t;

class Clock {
 public:
  Clock() = default;
  // A copy is another clock, with a life of its own.
  Clock(const Clock&) : Clock() {}
  Clock& operator=(const Clock&) { return *this; }
  virtual ~Clock() = default;
  // Expires when this clock is destroyed: a timer armed on a test's clock may
  // outlive it (a request still waiting when the test ends) and must not
  // reach into it afterwards.
  std::weak_ptr<const void> lifeToken() const { return life_; }
  // Monotonic time since an arbitrary origin.
  virtual Millis monotonicNow() const = 0;
  // Wall-clock time in milliseconds since the Unix epoch.
  virtual std::int64_t wallNowMs() const = 0;
  // Runs `callback` once after `delay` (0 = a later loop turn). Never runs it synchronously.
  virtual TimerId schedule(Millis delay, std::function<void()> callback) = 0;
  // Cancels a scheduled callback; unknown or fired ids are ignored.
  virtual void cancel(TimerId id) = 0;

  // The process-wide clock (a GLibClock unless a test installed another one).
  static Clock& current();
  // Installs `clock` as the current clock (nullptr restores the GLib clock).
  static void setCurrent(Clock* clock);

 private:
  std::shared_ptr<const char> life_ = std::make_shared<const char>(0);
};

// Runs `callback` in a later loop turn of the current clock.
inline void post(std::function<void()> callback) { Clock::current().schedule(Millis(0), std::move(callback)); }

// Real time: the GLib main context of the thread that owns the UI.
//
// Callbacks asked for a later loop turn (no delay) wait in one queue behind
// one GLib source, and run in order when it fires or right after one of this
// clock's timers has fired. A chain of short callbacks (a timer whose
// callback feeds a stream whose listener feeds another) then costs one
// main-loop round instead of one round per link, each of which polls every
// source of the process. A round takes the next callback only while it has
// run for less than a short budget: work cut into later turns so that input
// and frames come between its parts still gets a round per part.
class GLibClock final : public Clock {
 public:
  // How long a round may have run and still take the next queued callback.
  static constexpr std::int64_t kChainBudgetMicros = 500;

  Millis monotonicNow() const override;
  std::int64_t wallNowMs() const override;
  TimerId schedule(Millis delay, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  ~GLibClock() override;

 private:
  struct Entry;
  std::map<TimerId, Entry*> entries_;
  std::deque<TimerId> ready_;  // callbacks for a later loop turn, in order
  unsigned readySource_ = 0;   // the GLib source that runs them
  TimerId next_ = 1;
  friend struct GLibClockAccess;
};

// Test time. Nothing moves until advance() is called; due callbacks fire in
// order of due time, then order of scheduling.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::int64_t wallStartMs = 1'700'000'000'000) : wallStart_(wallStartMs) {}
  Millis monotonicNow() const override { return now_; }
  std::int64_t wallNowMs() const override { return wallStart_ + now_.count(); }
  TimerId schedule(Millis delay, std::function<void()> callback) override;
  void cancel(TimerId id) override;

  // Moves time forward by `by`, firing every callback that falls due on the way
  // (including ones scheduled by those callbacks).
  void advance(Millis by);
  // Fires what is due now (posted callbacks) without moving time.
  void runPending() { advance(Millis(0)); }
  // Moves to the next pending timer and fires it; false when nothing is pending.
  bool advanceToNext();
  bool hasPending() const { return !queue_.empty(); }
  // Time until the next timer, if any.
  std::optional<Millis> nextDue() const;
  std::size_t pendingCount() const { return queue_.size(); }
  // Moves the wall clock alone (a user or NTP setting the date); monotonic
  // time and timers stay where they are.
  void jumpWall(Millis by) { wallStart_ += by.count(); }

 private:
  struct Key {
    Millis due;
    TimerId id;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  std::map<Key, std::function<void()>> queue_;
  std::map<TimerId, Key> byId_;
  Millis now_{0};
  std::int64_t wallStart_;
  TimerId next_ = 1;
};

// Installs a VirtualClock for the lifetime of this object (tests).
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(std::int64_t wallStartMs = 1'700'000'000'000) : clock_(wallStartMs) {
    Clock::setCurrent(&clock_);
  }
  ~ScopedVirtualClock() { Clock::setCurrent(nullptr); }
  VirtualClock& operator*() { return clock_; }
  VirtualClock* operator->() { return &clock_; }
  VirtualClock& get() { return clock_; }

 private:
  VirtualClock clock_;
};

// One-shot or periodic timer on the current clock; cancelled when destroyed.
// A periodic timer keeps its period: each tick is due one period after the
// previous tick was due, not after the callback returned.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& o) noexcept;
  Timer& operator=(Timer&& o) noexcept;

  static Timer oneShot(Millis delay, std::function<void()> callback);
  static Timer periodic(Millis period, std::function<void()> callback);

  void cancel();
  bool isActive() const { return state_ && state_->active; }

 private:
  struct State {
    Clock* clock = nullptr;
    std::weak_ptr<const void> clockLife;
    TimerId id = 0;
    bool active = false;
    bool periodic = false;
    Millis period{0};
    Millis due{0};
    std::function<void()> callback;
  };
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace nelvo::platform
