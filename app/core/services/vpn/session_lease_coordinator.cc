/*
 * Holds at most one lease and drives it through timers and coroutines. startForConnect stores the
 * lease and arms its expiry, onTunnelConnected starts the heartbeat, and each heartbeat answer may
 * renew the lease or demand a disconnect. Expiry and such a demand both lead to enforceDisconnect,
 * which ends the lease through endActive before it takes the tunnel down. Coroutines may outlive
 * the object, so they take an alive token and check it after a wait before touching members again.
 * End messages run on their own and are tracked in endsInFlight_, which endAndSettle drains within
 * a time limit.
 */
#include "core/services/vpn/session_lease_coordinator.h"

#include <algorithm>
#include <limits>

#include "core/error_handling/user_facing_errors.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/async/attempt.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"
#include "platform/async/spawn.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

constexpr const char* kSessionLeaseCoordinatorCategory = "session_lease";

// A missing code becomes an empty string, which matches none of the codes compared here.
std::string lowerCode(const NelvoSessionActionResult& r) { return text::lower(r.errorCode.value_or("")); }

bool isOneOf(const std::string& value, std::initializer_list<const char*> options) {
  return std::any_of(options.begin(), options.end(), [&](const char* o) { return value == o; });
}

// The end message of one lease; it outlives the coordinator when it must
// (the API service is shared with it).
// `done` completes when the message has its answer or failed.
platform::Task<void> sendEnd(std::shared_ptr<SessionLeaseApiService> api, NelvoSessionLease lease, std::string reason,
                             std::int64_t down, std::int64_t up, std::shared_ptr<platform::Completer<void>> done) {
  auto sent = co_await platform::attempt(api->end(down, up, lease.id, lease.leaseToken));
  if (!sent) {
    AppLogger::warning("Session lease end failed: " + errorText(sent.error()), kSessionLeaseCoordinatorCategory);
  } else {
    AppLogger::info("Session lease ended id=" + std::to_string(lease.id) + " reason=" + reason, kSessionLeaseCoordinatorCategory);
  }
  // Completed on both branches, so a failed send releases its waiters just as an answer does.
  done->complete();
}

// Gives the wait the form of a task that withTimeout can take; the shared pointer held by value
// keeps the completer alive meanwhile.
platform::Task<void> awaitEnd(std::shared_ptr<platform::Completer<void>> done) { co_await done->wait(); }

}  // namespace

SessionLeaseCoordinator::SessionLeaseCoordinator(StableDeviceId& deviceId, const AccountTokenSource& account,
                                                 std::shared_ptr<platform::HttpClient> http)
    : api_(std::make_shared<SessionLeaseApiService>(deviceId, account, std::move(http))) {}

SessionLeaseCoordinator::~SessionLeaseCoordinator() {
  // The token expires first, so a coroutine that resumes later sees the object is gone. The timers
  // are cancelled because their callbacks capture this.
  alive_.reset();
  heartbeat_.cancel();
  expiry_.cancel();
}

// A 2xx status alone is not enough: startForConnect dereferences the session after this check, so
// it must be present.
bool SessionLeaseCoordinator::isStartSuccess(const NelvoSessionActionResult& r) {
  return !r.errorCode && r.status >= 200 && r.status <= 299 && r.session.has_value();
}

platform::Millis SessionLeaseCoordinator::backoffForLeaseRetry(const NelvoSessionActionResult& result, int attempt) {
  if (lowerCode(result) == "rate_limited") {
    const std::int64_t seconds = result.retryAfterSeconds().value_or(3);
    // The service's wait is held between 500 ms and 15 s: 60 s becomes 15000 ms, 0 becomes 500 ms,
    // and no stated wait means 3000 ms.
    const std::int64_t ms = platform::clampedProduct(seconds, 1000, 500, 15000);
    return platform::Millis(ms);
  }
  // Grows with the attempt: 300 ms after the first and 600 ms after the second; the third is the
  // last and has no pause.
  return platform::Millis(attempt * 300);
}

bool SessionLeaseCoordinator::isCatalogServerUnavailable(const NelvoSessionActionResult& result) {
  if (isOneOf(lowerCode(result), {"not_found", "server_not_found", "server_unavailable", "config_not_found"}))
    return true;
  if (result.status == 404) return true;
  // The message text is the last resort, for a refusal whose code and status do not say that the
  // server is gone.
  const std::string message = text::lower(result.message.value_or(""));
  return text::contains(message, "server not found") || text::contains(message, "has no config") ||
         text::contains(message, "no config");
}

std::string SessionLeaseCoordinator::userMessageForStartFailure(const AppLocalizations& l10n,
                                                                const NelvoSessionActionResult& result) {
  // The order of the checks decides the text. Specific codes come before bare statuses, and the
  // service's own message is used only when none of the known cases fits.
  const std::string code = lowerCode(result);
  if (isOneOf(code, {"unauthenticated", "not_authenticated", "sanctum_token_required"})) return l10n.signInRequired();
  if (code == "network_error") return l10n.sessionLeaseNetworkError();
  if (isOneOf(code, {"not_found", "server_not_found", "server_unavailable", "config_not_found"}))
    return l10n.catalogRemovedTitle();
  if (isOneOf(code, {"rate_limited", "too_many_attempts", "http_429"}) || result.status == 429) {
    const auto seconds = result.retryAfterSeconds();
    // The wait is cut to the int range before the narrowing cast; a missing, zero or negative wait
    // gets the text without a number.
    if (seconds && *seconds > 0)
      return l10n.referralsRateLimited(static_cast<int>(std::min<std::int64_t>(*seconds, std::numeric_limits<int>::max())));
    return l10n.errTooManyAttempts();
  }
  if (result.status == 404 || isCatalogServerUnavailable(result)) return l10n.catalogRemovedTitle();
  if (isAccountTokenRefused(result)) return l10n.signInRequired();
  // A refusal this client has no words of its own for (a device limit, a
  // suspended account: a 403 as much as any other) is said in the
  // service's words; only a refused token asks the user to sign in.
  if (auto said = UserFacingErrors::serviceText(result.message)) return *said;
  return l10n.sessionLeaseStartFailed();
}

bool SessionLeaseCoordinator::isAccountTokenRefused(const NelvoSessionActionResult& result) {
  return result.status == 401;
}

std::int64_t SessionLeaseCoordinator::bytesDown() const {
  return unifiedVpnService_ ? unifiedVpnService_->runtimeState().bytesIn : 0;
}

std::int64_t SessionLeaseCoordinator::bytesUp() const {
  return unifiedVpnService_ ? unifiedVpnService_->runtimeState().bytesOut : 0;
}

// No service attached counts as not connected, so the heartbeat then reports nothing.
bool SessionLeaseCoordinator::tunnelIsConnected() const {
  return unifiedVpnService_ && unifiedVpnService_->runtimeState().connectionState == VpnConnectionState::connected;
}

platform::Task<NelvoSessionActionResult> SessionLeaseCoordinator::startForConnect(
    Server server, SessionStartIntent intent, bool replaceActiveLease, std::optional<platform::Millis> underlaySettle) {
  // The token and the shared API pointer are taken before the first wait, so the retry loop can
  // finish a call even when the coordinator is destroyed during it.
  const platform::AliveToken alive = alive_.token();
  auto api = api_;
  // Returns without waiting for the answer, so the old lease's end and the new start may be under
  // way together. With replaceActiveLease the held lease stays in place until a successful start
  // overwrites it.
  if (!replaceActiveLease) co_await endActive("pre_connect", false);
  if (underlaySettle && underlaySettle->count() > 0) {
    co_await platform::delay(*underlaySettle);
    if (alive.expired()) co_return NelvoSessionActionResult::failure("network_error", 0, "lease holder gone");
  }

  // Only a numeric id from 1 up is sent as server_id: "17" gives 17, while "0" and "abc" give none
  // and leave the stable key to name the server.
  std::optional<std::int64_t> serverId = text::parseInt64(server.id);
  if (serverId && *serverId < 1) serverId.reset();
  std::string stableKey =
      CatalogFeedbackApiService::catalogStableKey(server.alias, server.hostname.value_or(""),
                                                  server.ipAddress.value_or(""))
          .value_or("");
  // The key falls back from the catalogue key to the trimmed alias and then to the raw id, so a
  // non-numeric id can still reach the service as the key.
  if (stableKey.empty()) stableKey = text::trim(server.alias);
  if (stableKey.empty()) stableKey = server.id;

  NelvoSessionActionResult result;
  for (int attempt = 1;; ++attempt) {
    result = co_await api->start(serverId, stableKey, intent);
    if (alive.expired()) co_return result;
    if (isStartSuccess(result)) break;
    const std::string code = lowerCode(result);
    // A start whose request may have reached the service is not sent again:
    // the service could hold two leases for this device.
    const bool mayRetry = code == "rate_limited" || (code == "network_error" && result.neverReachedService);
    // With a service that is never reached, attempts 1 and 2 are followed by pauses and attempt 3
    // leaves the loop with its failure as the result.
    if (!mayRetry || attempt >= kStartAttempts) {
      if (code == "network_error" && !result.neverReachedService)
        AppLogger::info("Session lease start not repeated: the request may have reached the service", kSessionLeaseCoordinatorCategory);
      break;
    }
    const platform::Millis pause = backoffForLeaseRetry(result, attempt);
    AppLogger::info("Session lease start retry " + std::to_string(attempt) + "/" + std::to_string(kStartAttempts) +
                        " after " + result.errorCode.value_or("") + ": waiting " + std::to_string(pause.count()) +
                        "ms",
                    kSessionLeaseCoordinatorCategory);
    co_await platform::delay(pause);
    if (alive.expired()) co_return result;
  }

  if (isStartSuccess(result)) {
    activeLease_ = *result.session;
    const auto expires = activeLease_->expiresAt;
    AppLogger::info("Session lease started id=" + std::to_string(activeLease_->id) +
                        " expires=" + (expires ? WallTimes::toIso8601Utc(*expires) : std::string("null")),
                    kSessionLeaseCoordinatorCategory);
    // Replaces the expiry watch of any earlier lease; a lease without an expiry leaves none
    // running.
    armExpiry(expires);
  } else {
    AppLogger::warning(
        "Session lease start failed: " + result.errorCode.value_or("null") + " " + result.message.value_or("null"),
        kSessionLeaseCoordinatorCategory);
  }
  co_return result;
}

void SessionLeaseCoordinator::onTunnelConnected() {
  if (!activeLease_) return;
  // Cancelled first so that a repeated call leaves one heartbeat running, not two.
  heartbeat_.cancel();
  heartbeat_ = platform::Timer::periodic(kHeartbeat, [this] { platform::spawn(reportUsage()); });
  platform::spawn(reportUsage());
}

platform::Task<void> SessionLeaseCoordinator::reportUsage() {
  // A skipped tick does not stop the timer, so reports resume once the tunnel is connected again
  // under a held lease. While a disconnect is being enforced no usage is sent.
  if (!activeLease_ || !unifiedVpnService_ || enforcing_ || !tunnelIsConnected()) co_return;
  const platform::AliveToken alive = alive_.token();
  // Copied because the held lease can be ended or replaced during the wait; the copy's id is
  // compared afterwards.
  const NelvoSessionLease lease = *activeLease_;
  auto api = api_;
  NelvoSessionActionResult answer = co_await api->reportUsage(bytesDown(), bytesUp(), lease.id, lease.leaseToken);
  if (alive.expired()) co_return;
  // An answer that arrives after its lease was ended or replaced speaks of a
  // lease this device no longer holds: it must neither bring that lease back
  // nor force down a tunnel that a later lease carries.
  if (!activeLease_ || activeLease_->id != lease.id) co_return;
  // The session in the answer replaces the whole lease, and the expiry timer must follow its new
  // time.
  if (answer.session) {
    activeLease_ = *answer.session;
    armExpiry(activeLease_->expiresAt);
  }
  if (answer.mustDisconnect) {
    AppLogger::warning("Session lease must_disconnect reason=" + answer.disconnectReason.value_or("null"), kSessionLeaseCoordinatorCategory);
    co_await enforceDisconnect("session_lease_quota");
  }
}

void SessionLeaseCoordinator::armExpiry(std::optional<WallTime> expiresAt) {
  expiry_.cancel();
  if (!expiresAt) return;
  const auto remaining = std::chrono::duration_cast<platform::Millis>(*expiresAt - WallTimes::now());
  if (remaining.count() > 0) {
    // Fires one grace second late: a lease with 60 s left triggers at 61 s, which leaves room for
    // a heartbeat to renew it. A lease already past its expiry gets no grace.
    expiry_ = platform::Timer::oneShot(remaining + kExpiryGrace,
                                       [this] { platform::spawn(enforceDisconnect("session_lease_expired")); });
  } else {
    platform::spawn(enforceDisconnect("session_lease_expired"));
  }
}

platform::Task<void> SessionLeaseCoordinator::enforceDisconnect(std::string reason) {
  // Expiry and a heartbeat answer can both ask for a disconnect; the flag lets the first run and
  // turns the second away.
  if (enforcing_) co_return;
  enforcing_ = true;
  const platform::AliveToken alive = alive_.token();
  // The counters are read before the tunnel goes down. endActive only logs a timeout, so a slow
  // service delays the disconnect by at most kEndWait and does not count as a failure here.
  auto ended = co_await platform::attempt(endActive(reason, true, bytesDown(), bytesUp()));
  if (alive.expired()) co_return;
  std::exception_ptr failure = ended.error();
  UnifiedVpnService* vpn = unifiedVpnService_;
  // The facade is called only for a tunnel that is up or coming up. The lease is already forgotten
  // by now, so the facade's own attempt to end it finds nothing.
  if (!failure && vpn && disconnectFacade_ &&
      (vpn->runtimeState().connectionState == VpnConnectionState::connected || vpn->runtimeState().isConnecting)) {
    auto done = co_await platform::attempt(disconnectFacade_->disconnect(reason, *vpn, true));
    if (alive.expired()) co_return;
    if (!done) failure = done.error();
  }
  // Cleared before the rethrow, so that a failed attempt does not block later ones.
  enforcing_ = false;
  if (failure) std::rethrow_exception(failure);
}

platform::Task<void> SessionLeaseCoordinator::endActive(std::string reason, bool awaitRemote,
                                                        std::optional<std::int64_t> down,
                                                        std::optional<std::int64_t> up) {
  // Of two awaiting calls the second returns at once while the first still waits; a call that does
  // not await is not held back by this flag.
  if (!activeLease_ || (awaitRemote && endInFlight_)) co_return;
  heartbeat_.cancel();
  expiry_.cancel();
  const std::int64_t bytesDownSent = down.value_or(bytesDown());
  const std::int64_t bytesUpSent = up.value_or(bytesUp());
  // Forgotten before anything is sent: a later call finds nothing to end.
  const NelvoSessionLease lease = *activeLease_;
  activeLease_.reset();
  // Every end message is kept track of until it has its answer, so an exit
  // can wait for those still on their way.
  auto done = std::make_shared<platform::Completer<void>>();
  // Answered messages are dropped on each new end, which keeps the list from growing over a long
  // run.
  std::erase_if(endsInFlight_, [](const auto& end) { return end->isCompleted(); });
  endsInFlight_.push_back(done);
  platform::spawn(sendEnd(api_, lease, reason, bytesDownSent, bytesUpSent, done));
  if (!awaitRemote) co_return;
  const platform::AliveToken alive = alive_.token();
  endInFlight_ = true;
  // The timeout gives up only the wait: sendEnd was spawned separately, owns its lease copy and
  // API pointer, and can still finish.
  auto waited = co_await platform::attempt(platform::withTimeout(awaitEnd(done), kEndWait));
  if (alive.expired()) co_return;
  endInFlight_ = false;
  if (!waited) AppLogger::warning("Session lease end timed out (reason=" + reason + "); continuing", kSessionLeaseCoordinatorCategory);
}

platform::Task<void> SessionLeaseCoordinator::endAndSettle(std::string reason) {
  const platform::AliveToken alive = alive_.token();
  if (activeLease_) co_await endActive(reason, false);
  if (alive.expired()) co_return;
  // One deadline covers all messages: if the first takes 1500 ms of the 2000, the next has 500
  // left. The monotonic clock keeps changes of the system time out of it.
  const platform::Millis deadline = platform::Clock::current().monotonicNow() + kEndWait;
  // Iterates over a copy, since another endActive during a wait may add to or erase from the
  // member list.
  const std::vector<std::shared_ptr<platform::Completer<void>>> waiting = endsInFlight_;
  bool timedOut = false;
  for (const auto& done : waiting) {
    if (done->isCompleted()) continue;
    const platform::Millis left = deadline - platform::Clock::current().monotonicNow();
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    auto waited = co_await platform::attempt(platform::withTimeout(awaitEnd(done), left));
    if (alive.expired()) co_return;
    if (!waited) {
      timedOut = true;
      break;
    }
  }
  // Messages that timed out stay listed, so a later call can wait for them again.
  std::erase_if(endsInFlight_, [](const auto& end) { return end->isCompleted(); });
  if (timedOut) AppLogger::warning("Session lease end timed out (reason=" + reason + "); continuing", kSessionLeaseCoordinatorCategory);
}

}  // namespace nelvo
