/*
 * Runs the sign-in start-up load and lets concurrent callers wait on the same run. One
 * function-local static holds the completed flag and the completer of the run in progress. The
 * first caller does the work and hands its success or failure to the waiters.
 */
#include "core/services/auth/auth_bootstrap.h"

#include <optional>

#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_event_publisher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "platform/async/completer.h"

namespace nelvo {
namespace {

struct BootstrapState {
  bool completed = false;
  std::optional<platform::Completer<void>> inFlight;
  std::uint64_t generation = 0;
};

BootstrapState& bootstrapState() {
  static BootstrapState s;
  return s;
}

}  // namespace

bool AuthBootstrap::isHydrated() { return bootstrapState().completed; }

void AuthBootstrap::resetForTesting() { bootstrapState() = BootstrapState{}; }

platform::Task<void> AuthBootstrap::ensureHydrated(AuthService& authService,
                                                   std::shared_ptr<OwnerSessionAccount> account) {
  co_await run(&authService, std::move(account));
}

// Both loads finish before the state is marked hydrated, and completed is set last, so an
// exception from either load leaves isHydrated() false.
platform::Task<void> AuthBootstrap::hydrate(AuthService* authService, std::shared_ptr<OwnerSessionAccount> account) {
  if (account) co_await account->initialize();
  co_await authService->initialize();
  if (!authService->currentSession()) authService->events().syncTunnelInactive();
  authService->events().markHydrated();
  bootstrapState().completed = true;
}

platform::Task<void> AuthBootstrap::run(AuthService* authService, std::shared_ptr<OwnerSessionAccount> account) {
  auto& s = bootstrapState();
  if (s.completed) co_return;
  if (s.inFlight) {
    // Copied out because the running call empties inFlight while this one is suspended.
    auto running = *s.inFlight;
    co_await running.wait();
    co_return;
  }
  platform::Completer<void> done;
  s.inFlight = done;
  auto generation = ++s.generation;
  std::exception_ptr error;
  try {
    co_await hydrate(authService, std::move(account));
  } catch (...) {
    error = std::current_exception();
  }
  // Emptied before the completer finishes, so a waiter that calls again after a failure starts a
  // new run instead of joining the finished one.
  if (bootstrapState().generation == generation) bootstrapState().inFlight.reset();
  if (error) {
    done.completeError(error);
    std::rethrow_exception(error);
  }
  done.complete();
}

}  // namespace nelvo
