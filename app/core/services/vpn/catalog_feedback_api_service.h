#pragma once
// Tells the service when a connect to a catalogue server failed in a way that
// points at the server itself, and stops offering that server for the rest
// of this run: one report per failure to "/vpn/servers/feedback" (repeats
// of an accepted report within 30 s are dropped), the set of servers that
// failed in this run, their local demotion, and one request to the user
// interface to say that the server was removed. It also makes the stable
// key by which the service knows a catalogue server (the session lease
// sends the same key).
//
// A failure that only says the server could not be reached, or timed out,
// is the machine's own evidence: the user's network may be down. Such a
// failure is reported and demoted only when the machine has a route to the
// server's address outside our tunnel at that moment.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/models/server.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class AccountTokenSource;
class ServerListStore;
class ServerManager;
class StableDeviceId;

class CatalogFeedbackApiService {
 public:
  using RemovedNoticeCallback =
      std::function<void(const std::string& serverId, const std::optional<std::string>& serverLabel)>;
  // True when the machine has a route to `address` outside our tunnel.
  using RouteCheck = std::function<bool(const std::string& address)>;

  static constexpr platform::Millis kReportLimit{8000};
  static constexpr platform::Millis kRepeatWindow{30000};

  // Reports name this device and carry the account's token when one is
  // held; demotions go to the list store and the server manager. `http`
  // none: a client of its own.
  CatalogFeedbackApiService(StableDeviceId& deviceId, const AccountTokenSource& account, ServerListStore& store,
                            ServerManager& serverManager, std::shared_ptr<platform::HttpClient> http = nullptr);
  ~CatalogFeedbackApiService() { alive_.reset(); }
  CatalogFeedbackApiService(const CatalogFeedbackApiService&) = delete;
  CatalogFeedbackApiService& operator=(const CatalogFeedbackApiService&) = delete;

  // "auth_failed", "unreachable", "timeout", or none (not reported).
  static std::optional<std::string> reasonFromError(const std::exception_ptr& error);
  static std::optional<std::string> reasonFromErrorText(const std::string& text);

  // Starts a report of a failed connect without waiting for it.
  void reportFailureFireAndForget(const std::exception_ptr& error, const std::optional<std::string>& errorText,
                                  std::optional<std::string> serverId, std::optional<std::string> stableKey);
  // True when the service accepted the report.
  platform::Task<bool> reportFailure(std::string reason, std::optional<std::string> serverId,
                                     std::optional<std::string> stableKey);

  // True when the id is new in this run.
  bool rememberSessionFailure(const std::string& serverId, bool presentDialog = true);
  static bool isSessionFailed(const std::string& serverId);
  static std::optional<std::string> catalogStableKey(const std::string& alias, const std::string& firstPart,
                                                     const std::string& secondPart);
  static std::optional<std::string> catalogStableKeyForServer(const Server& server);
  // The removed-server dialog's label of a server in the list.
  std::optional<std::string> _labelForServer(const std::string& serverId) const;

  // The one removed-notice callback slot, filled by the removed-server
  // dialog's binder at start-up.
  static RemovedNoticeCallback onCatalogServerRemoved;
  // A removed-server notice was asked for and has not been shown yet.
  static bool catalogRemovedNoticePending;
  // Raises the pending flag and calls the slot (nothing more without one).
  static void notifyServerRemoved(const std::string& serverId, const std::optional<std::string>& serverLabel);

  // The machine's route to `address` (an IP address) leaves through another
  // device than our tunnel. False for anything that is not an address.
  static bool hasRouteOutsideTunnel(const std::string& address);
  void setRouteCheck(RouteCheck check) { routeCheck_ = std::move(check); }

  // The run's memory back to a fresh process (tests).
  static void resetForTesting();

 private:
  bool serverReachableOutsideTunnel(const std::string& serverId) const;

  StableDeviceId& deviceId_;
  const AccountTokenSource& account_;
  ServerListStore& store_;
  ServerManager& serverManager_;
  std::shared_ptr<platform::HttpClient> http_;
  RouteCheck routeCheck_;
  std::optional<std::string> lastReportKey_;
  std::optional<platform::Millis> lastReportTime_;
  // Reports in flight outlive a replaced service; they then record nothing.
  platform::AliveScope alive_;
};

}  // namespace nelvo
