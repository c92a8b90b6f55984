#pragma once
// Mirrors the user's favourites to the service's favourites resource
// ("/vpn/user/favorites"): PUT of the whole list, debounced PATCH of the
// per-server toggles, GET of the service's list.
//
// Toggles waiting to be sent are kept in the preference store among the data
// of the account that made them (AccountDataScope) until the service accepts
// them, so a failed flush, a restart or a sign-out loses none of them. They
// are sent only for that account, with its token, when it is the signed-in
// one; nothing is synced while no account (or an unknown one) is signed in.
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
#include "platform/ui/change_notifier.h"

namespace nelvo {

class AccountDataScope;

class FavoritesService : public std::enable_shared_from_this<FavoritesService> {
 public:
  static constexpr const char* kPath = "/vpn/user/favorites";
  // The toggles of one account not yet accepted by the service, under its
  // key: {"account_id": id, "operations": [operation records in queue
  // order]}.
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
    // The REST call layer (the default one when absent).
    std::shared_ptr<NelvoApi> api;
  };

  // The gate and the call layer default when absent; the session readers are
  // given by the composition root. `scope` tells whose toggles are current.
  // Toggles an earlier version kept device-wide go to the account that made
  // them.
  FavoritesService(AccountDataScope& scope, Dependencies dependencies);

  // The parsed answer; {"status": "skipped"} when the gate says no. Throws
  // std::runtime_error with the failure's text. Made for the signed-in
  // account of the moment of the call.
  platform::Task<nlohmann::json> putFavorites(std::vector<std::string> serverIds);
  // The same for `account`: nothing is sent once another account is signed in.
  platform::Task<nlohmann::json> putFavoritesOf(std::int64_t account, std::vector<std::string> serverIds);
  platform::Task<nlohmann::json> getFavoritesOf(std::int64_t account);
  // The sync gate's answer now.
  platform::Task<bool> syncAllowed() const { return deps_.shouldSync(); }
  platform::Task<nlohmann::json> patchFavorites(std::vector<nlohmann::ordered_json> operations,
                                                std::optional<std::string> lastKnownVersion);
  platform::Task<nlohmann::json> getFavorites();

  // Return at once; the queuing runs on its own. The toggle belongs to the
  // account signed in now, or to `account` when given.
  void enqueueAdd(std::string serverId, std::optional<std::int64_t> account = std::nullopt);
  void enqueueRemove(std::string serverId, std::optional<std::int64_t> account = std::nullopt);

  using Operations = std::vector<std::pair<std::string, std::string>>;
  // The toggles of the signed-in account not yet accepted by the service, in
  // queue order (server id, "add" or "remove"); empty without an account.
  Operations pendingOperations();
  Operations pendingOperationsOf(std::int64_t account) const;
  // Schedules a flush when toggles of the signed-in account are waiting (at
  // start, after the reconciliation).
  void resumePendingOperations();
  // Forgets the favourites version and the scheduled flush whenever another
  // account's data becomes current.
  void followAccount();
  const std::optional<std::string>& lastKnownVersion() const { return lastKnownVersion_; }

  // The retry hint of an answer, in seconds.
  static std::optional<long long> _parseRetryAfterSeconds(const platform::HttpResponse& response);
  // The answer as a map; throws for a status outside 200..299.
  static nlohmann::json _parseJsonResponse(const platform::HttpResponse& response);

 private:
  static platform::Task<void> queue(std::shared_ptr<FavoritesService> self, std::string serverId, std::string op,
                                    std::optional<std::int64_t> account);
  static platform::Task<void> _flushPatchOps(std::shared_ptr<FavoritesService> self);
  // `owner`: the account the request is made for; when another account is
  // signed in by the time the token is taken, nothing is sent.
  platform::Task<nlohmann::json> request(std::string method, std::optional<nlohmann::ordered_json> body,
                                         std::int64_t owner);
  // The signed-in account; throws when there is none.
  std::int64_t requireAccount();
  bool isCurrent(std::int64_t account);
  platform::Task<ApiResponse> _withRetry(ApiCall call);
  void _updateVersionFromResponse(const platform::HttpResponse& response);
  void scheduleFlush();
  void adoptDeviceWideOperations();
  bool savePending(std::int64_t account, const Operations& operations);

  AccountDataScope& scope_;
  Dependencies deps_;
  platform::Timer debounce_;
  platform::ListenerHandle accountChanged_;
  std::optional<std::string> lastKnownVersion_;
  // Favourites requests, one at a time.
  SerialTurns requests_;
  // Queuings, in the order they were made.
  SerialTurns queuings_;
};

}  // namespace nelvo
