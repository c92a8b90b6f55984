/*
 * Implements timers on two clocks, one backed by GLib main-loop sources and one whose time moves
 * only on request, plus the Timer handle that runs on whichever is current. A GLib entry stays in
 * entries_ from schedule until it fires or is cancelled; zero delays normally share the ready_
 * queue and one source, while longer ones get a source of their own. Both clocks take a callback
 * out of their tables before running it, so it can schedule or cancel other timers. Timer keeps
 * its state shared and gives the clock just a weak reference to it.
 */
#include "platform/async/clock.h"

#include "platform/async/glib_timeouts.h"

#include <glib.h>

#include <optional>
#include <utility>

namespace nelvo::platform {

namespace {
Clock* g_override = nullptr;
GLibClock& glibClock() {
  static GLibClock* clock = new GLibClock();  // lives for the process
  return *clock;
}
}  // namespace

Clock& Clock::current() { return g_override ? *g_override : glibClock(); }
// The pointer is not owned: the caller keeps the clock alive until another call replaces it.
void Clock::setCurrent(Clock* clock) { g_override = clock; }

struct GLibClock::Entry {
  GLibClock* owner;
  TimerId id;
  Millis due;
  // Zero while no source is armed, as for queued zero-delay entries, which tells cancel and the
  // destructor that there is nothing to remove.
  unsigned source = 0;
  // The armed step ends before `due`: its firing only arms the next step.
  bool chained = false;
  std::function<void()> callback;
};

namespace {
std::map<const GLibClock*, const GLibTimeouts*>& testTimeouts() {
  static auto* map = new std::map<const GLibClock*, const GLibTimeouts*>();  // lives for the process
  return *map;
}
const GLibTimeouts* timeoutsOf(const GLibClock* clock) {
  auto& map = testTimeouts();
  if (map.empty()) return nullptr;
  auto it = map.find(clock);
  return it == map.end() ? nullptr : it->second;
}
}  // namespace

void setGLibTimeoutsForTesting(GLibClock& clock, const GLibTimeouts* timeouts) {
  if (timeouts) testTimeouts()[&clock] = timeouts;
  else testTimeouts().erase(&clock);
}

struct GLibClockAccess {
  static int fire(void* data) {
    auto* e = static_cast<GLibClock::Entry*>(data);
    // GLib drops this source once G_SOURCE_REMOVE is returned, so its id is forgotten first; arm
    // may then store a new one.
    e->source = 0;
    if (e->chained) {
      arm(e);
      return G_SOURCE_REMOVE;
    }
    GLibClock* owner = e->owner;
    // The entry is gone before the callback runs, so a callback that cancels its own id finds
    // nothing and changes nothing.
    auto cb = std::move(e->callback);
    owner->entries_.erase(e->id);
    delete e;
    const std::int64_t start = g_get_monotonic_time();
    if (cb) cb();
    // What the callback queued for a later turn runs now, in this round,
    // unless the callback has already taken the round's budget.
    if (!owner->ready_.empty()) runReady(owner, start, false);
    return G_SOURCE_REMOVE;
  }
  static int fireReady(void* data) {
    auto* owner = static_cast<GLibClock*>(data);
    owner->readySource_ = 0;
    runReady(owner, g_get_monotonic_time(), true);
    return G_SOURCE_REMOVE;
  }
  // Runs queued callbacks in order while the round, begun at `start`, is
  // within its budget (the first at any rate when `first`): work that was cut
  // into later turns so that frames come between its parts stays cut, and
  // what is left waits for the next round.
  static void runReady(GLibClock* owner, std::int64_t start, bool first) {
    while (!owner->ready_.empty()) {
      // With `first` set, one callback runs whatever the time, and cancelled ids do not use up
      // that allowance. After it, 400 microseconds spent means go on and 600 means stop.
      if (!first && g_get_monotonic_time() - start > GLibClock::kChainBudgetMicros) break;
      const TimerId id = owner->ready_.front();
      owner->ready_.pop_front();
      auto it = owner->entries_.find(id);
      if (it == owner->entries_.end()) continue;  // cancelled
      auto cb = std::move(it->second->callback);
      delete it->second;
      owner->entries_.erase(it);
      first = false;
      if (cb) cb();
    }
    if (owner->ready_.empty()) {
      // Nothing left for the source to do: a round spent on it would be empty.
      if (owner->readySource_) g_source_remove(std::exchange(owner->readySource_, 0u));
    } else {
      awaitReadyTurn(owner);
    }
  }
  // Makes sure one source will run the queue in a later round.
  static void awaitReadyTurn(GLibClock* owner) {
    if (!owner->readySource_) owner->readySource_ = g_timeout_add_full(G_PRIORITY_DEFAULT, 0, &fireReady, owner, nullptr);
  }
  // Example: a 30-day delay is 2,592,000,000 ms, above the longest step of 2,147,483,647 ms, so
  // the first source is chained. When it fires, the remainder of about 444,516,353 ms is measured
  // afresh from `due`, so lateness in one step does not add to the next.
  static void arm(GLibClock::Entry* e) {
    Millis remaining = e->due - e->owner->monotonicNow();
    if (remaining.count() < 0) remaining = Millis(0);
    e->chained = remaining > kGLibLongestStep;
    const auto step = static_cast<std::uint32_t>((e->chained ? kGLibLongestStep : remaining).count());
    if (const GLibTimeouts* seam = timeoutsOf(e->owner)) e->source = seam->add(step, &fire, e);
    else e->source = g_timeout_add_full(G_PRIORITY_DEFAULT, step, &fire, e, nullptr);
  }
  static void remove(const GLibClock* clock, unsigned source) {
    if (const GLibTimeouts* seam = timeoutsOf(clock)) seam->remove(source);
    else g_source_remove(source);
  }
};

Millis GLibClock::monotonicNow() const {
  if (const GLibTimeouts* seam = timeoutsOf(this)) return seam->monotonicNow();
  return Millis(g_get_monotonic_time() / 1000);
}
std::int64_t GLibClock::wallNowMs() const { return g_get_real_time() / 1000; }

TimerId GLibClock::schedule(Millis delay, std::function<void()> callback) {
  if (delay.count() < 0) delay = Millis(0);
  // A due time beyond what the clock can count is as good as never.
  const Millis now = monotonicNow();
  // Comparing against max() - now keeps the sum from overflowing: with now at 5 and a delay of
  // max(), the test holds and `due` becomes max().
  const Millis due = delay > Millis::max() - now ? Millis::max() : now + delay;
  auto* e = new Entry{this, next_++, due, 0, false, std::move(callback)};
  entries_[e->id] = e;
  // With test timeouts installed, even a zero delay goes through arm, so the test sees it.
  if (delay.count() == 0 && !timeoutsOf(this)) {
    ready_.push_back(e->id);
    GLibClockAccess::awaitReadyTurn(this);
    return e->id;
  }
  GLibClockAccess::arm(e);
  return e->id;
}

void GLibClock::cancel(TimerId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry* e = it->second;
  entries_.erase(it);
  // A queued zero-delay entry has no source, and its id stays in ready_ until runReady fails to
  // find the entry and skips it.
  if (e->source) GLibClockAccess::remove(this, e->source);
  delete e;
}

GLibClock::~GLibClock() {
  if (readySource_) g_source_remove(readySource_);
  for (auto& [id, e] : entries_) {
    if (e->source) GLibClockAccess::remove(this, e->source);
    delete e;
  }
  // Comes last because remove, called above, still looks up the test timeouts by this clock's
  // address.
  testTimeouts().erase(this);
}

TimerId VirtualClock::schedule(Millis delay, std::function<void()> callback) {
  if (delay.count() < 0) delay = Millis(0);
  TimerId id = next_++;
  Key key{now_ + delay, id};
  queue_.emplace(key, std::move(callback));
  // byId_ lets cancel find the queue key from an id, so both maps must gain and lose entries
  // together.
  byId_.emplace(id, key);
  return id;
}

void VirtualClock::cancel(TimerId id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  queue_.erase(it->second);
  byId_.erase(it);
}

void VirtualClock::advance(Millis by) {
  const Millis target = now_ + (by.count() < 0 ? Millis(0) : by);
  while (!queue_.empty()) {
    // The front is looked up again on each pass because a callback may add or cancel entries. With
    // now at 0, timers at 30 and 150 and advance(100), the first callback sees 30, the second
    // timer stays queued and time ends at 100.
    auto it = queue_.begin();
    if (it->first.due > target) break;
    if (it->first.due > now_) now_ = it->first.due;
    auto cb = std::move(it->second);
    byId_.erase(it->first.id);
    queue_.erase(it);
    if (cb) cb();
  }
  now_ = target;
}

bool VirtualClock::advanceToNext() {
  if (queue_.empty()) return false;
  Millis due = queue_.begin()->first.due;
  advance(due > now_ ? due - now_ : Millis(0));
  return true;
}

std::optional<Millis> VirtualClock::nextDue() const {
  if (queue_.empty()) return std::nullopt;
  auto due = queue_.begin()->first.due;
  return due > now_ ? due - now_ : Millis(0);
}

Timer::Timer(Timer&& o) noexcept : state_(std::move(o.state_)) {}
Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    cancel();
    state_ = std::move(o.state_);
  }
  return *this;
}

// Asks the clock for a single shot at `due`, also for periodic timers. The closure's weak
// reference means that dropping the Timer frees the state and a late firing does nothing.
void Timer::arm(const std::shared_ptr<State>& state) {
  if (state->clockLife.expired()) {
    state->active = false;
    return;
  }
  std::weak_ptr<State> weak = state;
  Millis delay = state->due - state->clock->monotonicNow();
  if (delay.count() < 0) delay = Millis(0);
  state->id = state->clock->schedule(delay, [weak] {
    auto s = weak.lock();
    if (!s || !s->active) return;
    // Rearming before the callback runs means a cancel() from inside it reaches the new id. With a
    // period of 100, a tick due at 100 but run at 130 is followed by one due at 200, scheduled 70
    // ms ahead.
    if (s->periodic) {
      s->due += s->period;
      arm(s);
    } else {
      s->active = false;
    }
    auto cb = s->callback;  // the callback may cancel or destroy the timer
    if (cb) cb();
  });
}

Timer Timer::oneShot(Millis delay, std::function<void()> callback) {
  Timer t;
  t.state_ = std::make_shared<State>();
  t.state_->clock = &Clock::current();
  t.state_->clockLife = t.state_->clock->lifeToken();
  t.state_->active = true;
  t.state_->due = t.state_->clock->monotonicNow() + delay;
  t.state_->callback = std::move(callback);
  arm(t.state_);
  return t;
}

Timer Timer::periodic(Millis period, std::function<void()> callback) {
  Timer t;
  t.state_ = std::make_shared<State>();
  t.state_->clock = &Clock::current();
  t.state_->clockLife = t.state_->clock->lifeToken();
  t.state_->active = true;
  t.state_->periodic = true;
  // A period of zero or less becomes 1 ms; otherwise VirtualClock::advance would keep finding the
  // timer due at the same instant and never finish.
  t.state_->period = period.count() > 0 ? period : Millis(1);
  t.state_->due = t.state_->clock->monotonicNow() + t.state_->period;
  t.state_->callback = std::move(callback);
  arm(t.state_);
  return t;
}

void Timer::cancel() {
  if (!state_) return;
  if (state_->active) {
    state_->active = false;
    // The raw clock pointer may be used only while the life token has not expired.
    if (!state_->clockLife.expired()) state_->clock->cancel(state_->id);
  }
  state_.reset();
}

}  // namespace nelvo::platform
