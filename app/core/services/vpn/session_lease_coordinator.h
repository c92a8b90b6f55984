#pragma once
// The one holder of this device's session lease on the service: started
// before every connect (with retries), kept alive by a usage heartbeat while
// connected, watched for its expiry, and ended when the tunnel goes down.
// The service can refuse a start, set an expiry or ask in a heartbeat answer
// for a disconnect; the coordinator then ends the lease and forces the
// tunnel down.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/nelvo_session_action_result.h"
#include "core/models/server.h"
#include "core/models/session_start_intent.h"
#include "core/services/vpn/session_lease_api_service.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class AccountTokenSource;
class AppLocalizations;
class StableDeviceId;
class DisconnectFacade;
class UnifiedVpnService;

class SessionLeaseCoordinator {
 public:
  static constexpr int kStartAttempts = 3;
  static constexpr platform::Millis kHeartbeat{45000};
  static constexpr platform::Millis kEndWait{2000};
  static constexpr platform::Millis kExpiryGrace{1000};

  SessionLeaseCoordinator(StableDeviceId& deviceId, const AccountTokenSource& account,
                          std::shared_ptr<platform::HttpClient> http = nullptr);
  ~SessionLeaseCoordinator();
  SessionLeaseCoordinator(const SessionLeaseCoordinator&) = delete;
  SessionLeaseCoordinator& operator=(const SessionLeaseCoordinator&) = delete;

  // The service whose byte counters and connection state the lease reads;
  // set by the connect facades before each start.
  void setUnifiedVpnService(UnifiedVpnService* service) { unifiedVpnService_ = service; }
  UnifiedVpnService* unifiedVpnService() const { return unifiedVpnService_; }
  // Forces the tunnel down when the service ends the lease. The facade ends
  // leases through this coordinator, so it is joined after both are built.
  void attachDisconnectFacade(DisconnectFacade& facade) { disconnectFacade_ = &facade; }

  // The last attempt's result; on success the lease is held and its expiry
  // watched. Without `replaceActiveLease` a held lease is ended first
  // ("pre_connect", in the background).
  platform::Task<NelvoSessionActionResult> startForConnect(
      Server server, SessionStartIntent intent, bool replaceActiveLease = false,
      std::optional<platform::Millis> underlaySettle = std::nullopt);
  // Starts the heartbeat and reports usage at once (nothing without a lease).
  void onTunnelConnected();
  // Ends the held lease: forgotten at once, the end sent with the counters
  // (each one not given: the current one). With `awaitRemote` the answer is
  // awaited for at most 2 s.
  platform::Task<void> endActive(std::string reason, bool awaitRemote = true,
                                 std::optional<std::int64_t> bytesDown = std::nullopt,
                                 std::optional<std::int64_t> bytesUp = std::nullopt);

  // Before the services go (exit, sign-out): ends the held lease and waits
  // for every end message still on its way, at most 2 s in all.
  platform::Task<void> endAndSettle(std::string reason);

  const std::optional<NelvoSessionLease>& activeLease() const { return activeLease_; }
  bool isHeartbeating() const { return heartbeat_.isActive(); }
  bool isEnforcing() const { return enforcing_; }

  // A start that gave a lease.
  static bool isStartSuccess(const NelvoSessionActionResult& result);
  // The pause before the next start attempt (`attempt` just made, from 1).
  static platform::Millis backoffForLeaseRetry(const NelvoSessionActionResult& result, int attempt);
  // The refusal says the server left the catalogue.
  static bool isCatalogServerUnavailable(const NelvoSessionActionResult& result);
  // The text for a refused start: the client's own words for the codes and
  // statuses it knows, else the service's message fit to show, else the
  // generic refusal.
  static std::string userMessageForStartFailure(const AppLocalizations& l10n, const NelvoSessionActionResult& result);
  // The service refused the account token itself (the session then ends).
  static bool isAccountTokenRefused(const NelvoSessionActionResult& result);

 private:
  platform::Task<void> reportUsage();
  platform::Task<void> enforceDisconnect(std::string reason);
  void armExpiry(std::optional<WallTime> expiresAt);
  std::int64_t bytesDown() const;
  std::int64_t bytesUp() const;
  bool tunnelIsConnected() const;

  std::shared_ptr<SessionLeaseApiService> api_;
  UnifiedVpnService* unifiedVpnService_ = nullptr;
  DisconnectFacade* disconnectFacade_ = nullptr;
  std::optional<NelvoSessionLease> activeLease_;
  platform::Timer heartbeat_;
  platform::Timer expiry_;
  bool endInFlight_ = false;
  // End messages sent and not yet answered.
  std::vector<std::shared_ptr<platform::Completer<void>>> endsInFlight_;
  bool enforcing_ = false;
  platform::AliveScope alive_;
};

}  // namespace nelvo
