/*
 * Keeps a run's kickoff flags in step with a connect that nobody waits for, and provides the
 * one-shot signal that the waits of a switch meet at. trackSeamlessKickoff marks the run as in
 * flight, then spawns a follower that writes the outcome back into the same shared run. Copies of
 * a SwitchSignal share one state, so a completion through one copy wakes waits begun through
 * another.
 */
#include "core/services/server_switching/switch_types.h"

#include <vector>

#include "core/events/app_event_bus.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"
#include "platform/async/spawn.h"

namespace nelvo {

// Clearing kickoffNeedsRetry keeps the failure of an earlier connect from being charged to the one
// starting now.
void SwitchRunContext::beginSeamlessKickoff() {
  kickoffStarted = true;
  kickoffInFlight = true;
  kickoffNeedsRetry = false;
}

// A suppressed connect ends the flight without asking for a retry; only a plain failure sets
// kickoffNeedsRetry.
void SwitchRunContext::completeSeamlessKickoff(bool success, bool suppressed) {
  kickoffInFlight = false;
  if (!success && !suppressed) kickoffNeedsRetry = true;
}

namespace {

// Takes the run by value, so the record stays alive until the connect ends, even if its starter
// has let go of it.
platform::Task<void> followKickoff(std::shared_ptr<SwitchRunContext> run, platform::Task<SwitchConnectResult> connect,
                                   std::function<void(std::exception_ptr)> onFailure) {
  auto outcome = co_await platform::attempt(std::move(connect));
  if (!outcome) {
    // The flags are settled before onFailure is called, so the handler already sees the kickoff as
    // ended and in need of a retry.
    run->completeSeamlessKickoff(false);
    if (onFailure) onFailure(outcome.error());
    co_return;
  }
  run->completeSeamlessKickoff(outcome.value().success, outcome.value().suppressed);
}

}  // namespace

void trackSeamlessKickoff(const std::shared_ptr<SwitchRunContext>& run, platform::Task<SwitchConnectResult> connect,
                          std::function<void(std::exception_ptr)> onFailure) {
  // Must come before the spawn: a connect that ended at once would otherwise have its outcome
  // overwritten by the in-flight flags.
  run->beginSeamlessKickoff();
  platform::spawn(followKickoff(run, std::move(connect), std::move(onFailure)));
}

struct SwitchSignal::State {
  bool done = false;
  bool value = false;
  std::exception_ptr error;
  std::vector<std::function<void()>> waiters;
  void finish() {
    // Set before the waiters run, so a waiter that completes the signal again is turned away and a
    // new wait returns at once. The list is moved out first, so nothing a waiter does can change
    // it during the loop.
    done = true;
    auto w = std::move(waiters);
    waiters.clear();
    for (auto& f : w) f();
  }
};

SwitchSignal::SwitchSignal() : state_(std::make_shared<State>()) {}

bool SwitchSignal::isCompleted() const { return state_->done; }

bool SwitchSignal::complete(bool value) {
  if (state_->done) return false;
  state_->value = value;
  // A waiter may drop the last SwitchSignal; this extra reference keeps the state alive until
  // finish returns.
  auto keep = state_;
  keep->finish();
  return true;
}

bool SwitchSignal::fail(std::exception_ptr error) {
  if (state_->done) return false;
  state_->error = std::move(error);
  auto keep = state_;
  keep->finish();
  return true;
}

bool SwitchSignal::fail(const std::string& message) { return fail(std::make_exception_ptr(std::runtime_error(message))); }

// A signal that is already done gives its outcome at once, without looking at `cancel`. Otherwise
// the signal, the timer and the cancel each try to open one gate, and the reason passed through it
// picks the result.
platform::Task<std::optional<bool>> SwitchSignal::wait(platform::Millis limit, platform::CancelToken cancel) const {
  auto s = state_;
  if (!s->done) {
    enum Why { signalled = 0, timedOut = 1, cancelled = 2 };
    auto gate = std::make_shared<platform::Completer<int>>();
    std::weak_ptr<platform::Completer<int>> weak = gate;
    // This callback stays in the list after a time-out or a cancel, so it holds the gate weakly
    // and does nothing once the wait is gone.
    s->waiters.push_back([weak] {
      if (auto g = weak.lock()) g->complete(static_cast<int>(signalled));
    });
    platform::Timer timer = platform::Timer::oneShot(limit, [weak] {
      if (auto g = weak.lock()) g->complete(static_cast<int>(timedOut));
    });
    auto registration = cancel.onCancel([weak] {
      if (auto g = weak.lock()) g->complete(static_cast<int>(cancelled));
    });
    int why = co_await gate->wait();
    cancel.removeCallback(registration);
    timer.cancel();
    if (why == cancelled) throw platform::CancelledError("server switch cancelled");
    if (why == timedOut) co_return std::nullopt;
  }
  if (s->error) std::rethrow_exception(s->error);
  co_return s->value;
}

platform::Task<void> SwitchKillSwitchPhase::armForSwitchGap(const std::string&, bool) const { co_return; }

platform::Task<void> switchPause(platform::Millis duration, platform::CancelToken cancel) {
  co_await platform::delay(duration, cancel);
}

std::string switchErrorText(const std::exception_ptr& error) { return error ? errorText(error) : ""; }

}  // namespace nelvo
