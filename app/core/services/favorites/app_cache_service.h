#pragma once
// The app cache: the user's favourite servers and a few user preferences,
// each a preference entry of the "app_cache" cache with its own lifetime.
// The favourites list is the local truth for the screens; every change is
// announced with FavoritesUpdatedEvent and user changes are handed to the
// favourites sync. The favourites are the current account's
// (AccountDataScope): each account keeps its own list through sign-outs, and
// the service's list for an account is that account's truth.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/services/account/account_data_scope.h"
#include "core/services/cache/base_cache_service.h"
#include "core/utils/serial_turns.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class AppEventBus;
class FavoritesService;

class AppCacheService : public BaseCacheService {
 public:
  static constexpr const char* kFavoritesKey = "favorite_servers";

  // `favorites` takes the user's toggles to the service; `bus` carries
  // FavoritesUpdatedEvent; `scope` tells whose favourites are current.
  AppCacheService(platform::Preferences& preferences, AppEventBus& bus, std::shared_ptr<FavoritesService> favorites,
                  AccountDataScope& scope);
  // Starts the cache, announces the stored list and reconciles it with the
  // service; raises the cache layer's start failure.
  platform::Task<void> start();
  // For the signed-in account: fetches the service's favourites and, when
  // they differ from the account's local list, makes them its local list
  // (with its changes still waiting to be sent applied on top); an empty
  // list from the service empties the local one. Never fails.
  platform::Task<void> reconcileWithBackend();
  // Whenever another account's data becomes current: announces its list and
  // reconciles it.
  void followAccount();

  // The stored list (empty when none is stored); fails for a stored value
  // that is not a list of texts.
  platform::Task<Result<std::vector<std::string>>> getFavoriteServerIds();
  // Stores the list (no lifetime: favourites stay until the user changes
  // them), announces it, and with syncBackend sends it to the service.
  platform::Task<Result<void>> setFavoriteServerIds(std::vector<std::string> ids, bool syncBackend = true);
  // A failed read of the stored list fails the toggle and writes nothing.
  // Toggles run one at a time, so interleaved toggles all survive.
  platform::Task<Result<void>> addFavoriteServerId(std::string serverId);
  platform::Task<Result<void>> removeFavoriteServerId(std::string serverId);
  // Whether the favourites may be synced with the service now.
  platform::Task<bool> syncAllowed() const;

 private:
  using Owner = AccountDataScope::Owner;
  platform::Task<Result<void>> toggle(std::string serverId, bool add);
  void publishFavorites(const std::vector<std::string>& ids, const char* source);
  platform::Task<void> syncWholeList(std::int64_t account, std::vector<std::string> ids);
  Result<std::vector<std::string>> favoritesOf(const Owner& owner);
  platform::Task<Result<void>> storeFavoritesOf(Owner owner, std::vector<std::string> ids, bool syncBackend);
  // Drops the cache record of the device-wide list an earlier version kept.
  void forgetDeviceWideRecord();

  AppEventBus& bus_;
  std::shared_ptr<FavoritesService> favorites_;
  AccountDataScope& scope_;
  platform::ListenerHandle accountChanged_;
  // Counts the changes made to the lists here (not by the reconciliation): an
  // answer asked for before a change is older than it.
  std::uint64_t localChanges_ = 0;
  // Toggles, one at a time.
  std::shared_ptr<SerialTurns> toggleTurns_;
};

}  // namespace nelvo
