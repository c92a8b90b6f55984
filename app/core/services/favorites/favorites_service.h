#pragma once
// Mirrors the user's favourites to the service's favourites resource
// ("/vpn/user/favorites"): PUT of the whole list, debounced PATCH of the
// per-server toggles, GET of the service's list.
//
// Toggles waiting to be sent are kept in the preference store, with the id of
// the account that made them, until the service accepts them, so a failed
// flush or a restart loses none of them. They belong to that account alone:
// they are dropped when it signs out or another account signs in, and are
// never sent with another account's token.
// One favourites request is in flight at a time, in the order they were made.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http/nelvo_api.h"
#include "core/utils/serial_turns.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

class AppEventBus;

namespace platform {
class Preferences;
}

class FavoritesService : public std::enable_shared_from_this<FavoritesService> {
 public:
  static constexpr const char* kPath = "/vpn/user/favorites";
  // The toggles not yet accepted by the service: {"account_id": id,
  // "operations": [operation records in queue order]}.
  static constexpr const char* kPendingKey = "favorites_pending_operations";
  static constexpr platform::Millis kDebounce{450};

  // What the sync needs of the sign-in services.
  struct Dependencies {
    // The sync gate (the composition root's is FavoritesSyncGate's answer for
    // its account; none: the sync is never held back).
    std::function<platform::Task<bool>()> shouldSync;
    // A valid tunnel session is held.
    std::function<bool()> hasTunnelSession;
    // The tunnel session's user name.
    std::function<std::optional<std::string>()> tunnelUsername;
    // The account's billing bearer token.
    std::function<std::optional<std::string>()> accountBearer;
    // The id of the signed-in account (none when no account is signed in).
    std::function<std::optional<std::int64_t>()> accountId;
    // The REST call layer (the default one when absent).
    std::shared_ptr<NelvoApi> api;
  };

  // The gate and the call layer default when absent; the session readers are
  // given by the composition root. Reads the toggles kept in `preferences`
  // at that moment.
  FavoritesService(platform::Preferences& preferences, Dependencies dependencies);

  // The parsed answer; {"status": "skipped"} when the gate says no. Throws
  // std::runtime_error with the failure's text.
  platform::Task<nlohmann::json> putFavorites(std::vector<std::string> serverIds);
  // The sync gate's answer now.
  platform::Task<bool> syncAllowed() const { return deps_.shouldSync(); }
  platform::Task<nlohmann::json> patchFavorites(std::vector<nlohmann::ordered_json> operations,
                                                std::optional<std::string> lastKnownVersion);
  platform::Task<nlohmann::json> getFavorites();

  // Return at once; the queuing runs on its own.
  void enqueueAdd(std::string serverId);
  void enqueueRemove(std::string serverId);

  // The toggles not yet accepted by the service, in queue order
  // (server id, "add" or "remove"), whichever account made them.
  const std::vector<std::pair<std::string, std::string>>& pendingOperations() const { return pending_; }
  // The account that made them (none when nothing is pending).
  const std::optional<std::int64_t>& pendingOwner() const { return pendingOwner_; }
  // The toggles of the signed-in account (empty when another made them).
  std::vector<std::pair<std::string, std::string>> pendingOperationsOfCurrentAccount() const;
  // Schedules a flush when toggles of the signed-in account are waiting (at
  // start, after the reconciliation); drops those of another account.
  void resumePendingOperations();
  // Forgets the waiting toggles (memory and store).
  void dropPendingOperations(const std::string& why);
  // Drops the toggles and the favourites version of an account when it signs
  // out or another one signs in, as the bus announces it.
  void followAccount(AppEventBus& bus);
  const std::optional<std::string>& lastKnownVersion() const { return lastKnownVersion_; }

  // The retry hint of an answer, in seconds.
  static std::optional<long long> _parseRetryAfterSeconds(const platform::HttpResponse& response);
  // The answer as a map; throws for a status outside 200..299.
  static nlohmann::json _parseJsonResponse(const platform::HttpResponse& response);

 private:
  static platform::Task<void> queue(std::shared_ptr<FavoritesService> self, std::string serverId, std::string op);
  static platform::Task<void> _flushPatchOps(std::shared_ptr<FavoritesService> self);
  // `owner`: the account the request is made for; when another account is
  // signed in by the time the token is taken, nothing is sent.
  platform::Task<nlohmann::json> request(std::string method, std::optional<nlohmann::ordered_json> body,
                                         std::optional<std::int64_t> owner = std::nullopt);
  platform::Task<ApiResponse> _withRetry(ApiCall call);
  void _updateVersionFromResponse(const platform::HttpResponse& response);
  void scheduleFlush();
  void loadPending();
  void savePending();
  bool ownedByCurrentAccount() const;

  platform::Preferences& prefs_;
  Dependencies deps_;
  platform::Timer debounce_;
  std::vector<std::pair<std::string, std::string>> pending_;
  std::optional<std::int64_t> pendingOwner_;
  platform::Subscription signedOut_;
  platform::Subscription signedIn_;
  std::optional<std::string> lastKnownVersion_;
  // Favourites requests, one at a time.
  SerialTurns requests_;
  // Queuings, in the order they were made.
  SerialTurns queuings_;
};

}  // namespace nelvo
