/*
 * Takes a connect from the first refusal checks through the session lease to the tunnel, and hands
 * the outcome back as a ConnectResult. connectStandard and connectSeamless each choose their
 * server and start the lease, then both go on to connectUnderLease, which calls the VPN service.
 * The lease has to be in place before that call, and the paths that give up afterwards end it
 * again. A standard connect also compares the service's disconnectRequests with the count it took
 * at the start, because a disconnect can arrive while the coroutine is suspended.
 */
#include "core/services/vpn/connect_facade.h"

#include "core/exceptions/app_exception.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_data.h"
#include "core/services/vpn/connect_event_publisher.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "core/models/server.h"
#include "platform/async/attempt.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {

std::exception_ptr plainFailure(const std::string& message) {
  return std::make_exception_ptr(std::runtime_error(message));
}

std::chrono::microseconds since(platform::Millis start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(platform::Clock::current().monotonicNow() - start);
}

// The connect pipeline refused because another connect holds the connect lock.
bool isAlreadyActive(const std::exception_ptr& error) {
  // The type behind an exception_ptr can only be examined by throwing it again, hence the rethrow
  // and the catch-all that swallows other types.
  try {
    std::rethrow_exception(error);
  } catch (const OperationAlreadyActiveException&) {
    return true;
  } catch (...) {
    // Any other failure is not the connect lock's refusal.
  }
  // Second test, by wording, for a refusal that arrives as another exception type but carries the
  // same message.
  return text::contains(errorText(error), "already in progress");
}

}  // namespace

ConnectFacade::ConnectFacade(ConnectEventPublisher& publisher, AccountAuthService& account,
                             SessionLeaseCoordinator& lease)
    : publisher_(publisher), account_(account), lease_(lease) {}

void ConnectFacade::_publishStarted(const std::string& flowType, const std::string& serverId,
                                    const std::optional<std::string>& serverName) {
  publisher_.publishStarted(flowType, serverId, serverName);
}

void ConnectFacade::_publishCompleted(std::exception_ptr error, const std::optional<std::string>& serverId,
                                      std::optional<std::chrono::microseconds> duration) {
  // Only failures pass through here: success is fixed to false. The exception goes along beside
  // its text, because the publisher hands both to the feedback.
  ConnectCompletion completion;
  completion.source = "connect_facade";
  completion.serverId = serverId;
  completion.success = false;
  completion.duration = duration;
  // The text has to be taken before the next line moves the exception away.
  if (error) completion.error = errorText(error);
  completion.failure = std::move(error);
  publisher_.publishCompleted(completion);
}

platform::Task<ConnectResult> ConnectFacade::connectStandard(UnifiedLockService& locks, VpnServerRow row,
                                                             UnifiedVpnService& service) {
  // Either lock is enough to refuse. The caller gets a suppressed result without an error, and no
  // lease has been touched yet.
  if (locks.isOperationActive("connect_vpn") || locks.isOperationActive("switch_server")) {
    AppLogger::info("ConnectFacade: standard connect suppressed (lock active)", "vpn");
    co_return ConnectResult::suppressedResult();
  }
  // The user's disconnect or cancel from here on wins: every step below
  // looks for one since this mark before it goes on.
  const std::uint64_t cancelMark = service.runtimeState().disconnectRequests;
  // Comparing a count needs no flag that somebody must reset: with a mark of 4, a disconnect
  // request that raises the count to 5 cancels this connect, while requests made before the mark
  // do not.
  auto cancelledSince = [&service, cancelMark] { return service.runtimeState().disconnectRequests != cancelMark; };
  AppLogger::info("ConnectFacade: ensuring tunnel session for standard connect", "vpn");
  if (cancelledSince()) {
    ConnectResult result = co_await cancelled(service, false);
    co_return result;
  }
  // Tested before the row, so a signed-out user with nothing selected gets sign_in_required and
  // not "No server selected".
  if (!account_.isAuthenticated()) co_return ConnectResult::failed(plainFailure("sign_in_required"));
  AuthData auth = AuthData::nelvoGuest();
  AppLogger::info("ConnectFacade: using public-catalog tunnel auth after Sanctum lease", "vpn");
  if (!row) {
    AppLogger::error("ConnectFacade: standard connect aborted \u2014 no server selected", "vpn");
    co_return ConnectResult::failed(plainFailure("No server selected"));
  }
  Server server(*row);
  lease_.setUnifiedVpnService(&service);
  // Records with text members are built outside the awaited expression
  // (this compiler destroys such temporaries twice).
  platform::Task<NelvoSessionActionResult> starting = lease_.startForConnect(server, SessionStartIntent::connect);
  NelvoSessionActionResult started = co_await std::move(starting);
  // Worked out before the cancel check, because a cancel that arrived during the lease start must
  // know whether there is now a lease to end.
  const bool leased = SessionLeaseCoordinator::isStartSuccess(started);
  // Comes ahead of the check for a refused lease, so a user who cancelled gets a cancelled result
  // even when the lease start failed as well.
  if (cancelledSince()) {
    ConnectResult result = co_await cancelled(service, leased);
    co_return result;
  }
  if (!leased) {
    // The error code is read here because the next statement moves the whole result into the
    // exception.
    AppLogger::error("ConnectFacade: lease start failed (" + started.errorCode.value_or("null") + ")", "vpn");
    co_return ConnectResult::failed(std::make_exception_ptr(SessionLeaseConnectException(std::move(started))));
  }
  // The server is moved only now that the lease start, which was given it, has finished.
  // connectUnderLease takes it by value and so keeps its own copy across its awaits.
  platform::Task<ConnectResult> run =
      connectUnderLease(std::move(auth), std::move(server), "user", service, cancelMark);
  ConnectResult result = co_await std::move(run);
  co_return result;
}

platform::Task<ConnectResult> ConnectFacade::cancelled(UnifiedVpnService& service, bool leaseTaken) {
  const std::string origin = service.runtimeState().lastDisconnectOrigin.value_or("user");
  AppLogger::info("ConnectFacade: connect cancelled by the user (origin=" + origin + ")", "vpn");
  // The lease this connect took is ended here: the user's disconnect may
  // have run before there was one to end.
  if (leaseTaken || lease_.activeLease()) {
    // A failure to end the lease is only logged; the caller still gets a cancelled result.
    auto ended = co_await platform::attempt(lease_.endActive(origin, false));
    if (!ended) AppLogger::warning("ConnectFacade: lease end after a cancel failed", "vpn");
  }
  co_return ConnectResult::cancelledResult();
}

platform::Task<ConnectResult> ConnectFacade::connectUnderLease(AuthData auth, Server server, std::string flowType,
                                                               UnifiedVpnService& service,
                                                               std::optional<std::uint64_t> cancelMark) {
  // The flow type decides below how a failure is treated: only a seamless connect may turn into a
  // suppressed result, and only a standard one logs its failure here.
  const bool seamless = flowType == "seamless_switch";
  _publishStarted(flowType, server.id, server.name);
  // The clock starts after the lease is in place, so the reported duration covers the tunnel
  // attempt and not the wait for the lease.
  const platform::Millis startedAt = platform::Clock::current().monotonicNow();
  platform::Task<void> connecting = service.connectVpn(std::move(auth), server, cancelMark);
  auto connected = co_await platform::attempt(std::move(connecting));
  // Looked at before the outcome, so a cancel outranks both a tunnel that came up and an error.
  // Without a mark, as in a seamless connect, this step is skipped.
  if (cancelMark && service.runtimeState().disconnectRequests != *cancelMark) {
    ConnectResult result = co_await cancelled(service, true);
    co_return result;
  }
  // No completion event is published from here on success, since _publishCompleted can only
  // announce a failure.
  if (connected) {
    lease_.onTunnelConnected();
    co_return ConnectResult::succeeded();
  }
  // Whatever the refusal, no tunnel comes of this attempt: the lease it just
  // put in place goes, also when another connect took the connect lock in
  // the meantime (that attempt may be for another server, and the service
  // must not hold a lease naming a server the tunnel is not on).
  platform::spawn(lease_.endActive("connect_failed"));
  // Returns before _publishCompleted, so losing the connect lock to another attempt is not
  // announced as a failed connect.
  if (seamless && isAlreadyActive(connected.error())) {
    AppLogger::info("ConnectFacade: seamless connect suppressed (connect already in progress)", "vpn");
    co_return ConnectResult::suppressedResult();
  }
  if (!seamless) AppLogger::error("ConnectFacade: connect failed", "vpn", errorText(connected.error()));
  _publishCompleted(connected.error(), server.id, since(startedAt));
  co_return ConnectResult::failed(connected.error());
}

platform::Task<ConnectResult> ConnectFacade::connectSeamless(VpnServerRow selected, UnifiedLockService& locks,
                                                             VpnServerRows servers, SessionStartIntent intent,
                                                             std::optional<std::string> targetId,
                                                             UnifiedVpnService& service) {
  // A held switch_server lock does not refuse here, unlike in connectStandard: this connect is
  // itself one half of a switch.
  if (locks.isOperationActive("connect_vpn")) co_return ConnectResult::suppressedResult();
  if (!account_.isAuthenticated()) {
    auto failure = plainFailure("sign_in_required");
    // The row is not resolved yet, so the failure is published under the requested id, which may
    // be none.
    _publishCompleted(failure, targetId);
    co_return ConnectResult::failed(failure);
  }
  AuthData auth = AuthData::nelvoGuest();
  AppLogger::info("ConnectFacade: using public-catalog tunnel auth for seamless switch", "vpn");
  VpnServerRow target;
  // Empty rows are skipped and the first row with the wanted id is taken. Without a targetId
  // nothing matches, and the selected row is used.
  for (const auto& candidate : servers) {
    if (candidate && targetId && candidate->id == *targetId) {
      target = candidate;
      break;
    }
  }
  if (!target) target = selected;
  if (!target) {
    auto failure = plainFailure("Target server not found");
    _publishCompleted(failure, targetId);
    co_return ConnectResult::failed(failure);
  }
  Server server(*target);
  lease_.setUnifiedVpnService(&service);
  platform::Task<NelvoSessionActionResult> starting =
      lease_.startForConnect(server, intent, true, platform::Millis(400));
  NelvoSessionActionResult started = co_await std::move(starting);
  if (!SessionLeaseCoordinator::isStartSuccess(started)) {
    auto failure = std::make_exception_ptr(SessionLeaseConnectException(std::move(started)));
    // From here on failures carry the id of the row really used, which differs from targetId when
    // the selected row stood in for it.
    _publishCompleted(failure, server.id);
    co_return ConnectResult::failed(failure);
  }
  // No cancel mark is passed, so connectUnderLease does not compare the disconnect count for a
  // switch.
  platform::Task<ConnectResult> run =
      connectUnderLease(std::move(auth), std::move(server), "seamless_switch", service);
  ConnectResult result = co_await std::move(run);
  co_return result;
}

}  // namespace nelvo
