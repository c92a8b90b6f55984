/*
 * Lets one preflight run at a time: the first caller runs the work and settles a completer kept in
 * shared state, and later callers await that completer.
 */
#include "ui/screens/main_screen/connect_preflight_coordinator.h"

#include "platform/async/attempt.h"

namespace nelvo {

platform::Task<ConnectPreflightResult> ConnectPreflightCoordinator::run(Work work) {
  if (state_->running) return join(state_->running);
  return start(state_, std::move(work));
}

platform::Task<ConnectPreflightResult> ConnectPreflightCoordinator::start(std::shared_ptr<State> state, Work work) {
  auto mine = std::make_shared<platform::Completer<ConnectPreflightResult>>();
  state->running = mine;
  auto outcome = co_await platform::attempt(work());
  // Cleared before the completer settles, so a waiter that resumes and asks again starts a new run
  // instead of joining a finished one.
  if (state->running == mine) state->running.reset();
  if (!outcome) {
    mine->completeError(outcome.error());
    std::rethrow_exception(outcome.error());
  }
  ConnectPreflightResult result = outcome.value();
  mine->complete(result);
  co_return result;
}

platform::Task<ConnectPreflightResult> ConnectPreflightCoordinator::join(
    std::shared_ptr<platform::Completer<ConnectPreflightResult>> run) {
  ConnectPreflightResult shared = co_await run->wait();
  shared.joinedInFlight = true;
  co_return shared;
}

}  // namespace nelvo
