#pragma once
// The app cache: the user's favourite servers and a few user preferences,
// each a preference entry of the "app_cache" cache with its own lifetime.
// The favourites list is the local truth for the screens; every change is
// announced with FavoritesUpdatedEvent and user changes are handed to the
// favourites sync.
#include <memory>
#include <string>
#include <vector>

#include "core/services/cache/base_cache_service.h"
#include "core/utils/serial_turns.h"
#include "platform/async/task.h"

namespace nelvo {

class AppEventBus;
class FavoritesService;

class AppCacheService : public BaseCacheService {
 public:
  static constexpr const char* kFavoritesKey = "favorite_servers";

  // `favorites` takes the user's toggles to the service; `bus` carries
  // FavoritesUpdatedEvent.
  AppCacheService(platform::Preferences& preferences, AppEventBus& bus, std::shared_ptr<FavoritesService> favorites);
  // Starts the cache, announces the stored list and reconciles it with the
  // service; raises the cache layer's start failure.
  platform::Task<void> start();
  // Fetches the service's favourites once and, when they differ from the
  // local list, makes them the local list (with the changes still waiting to
  // be sent applied on top). Never fails.
  platform::Task<void> reconcileWithBackend();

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
  platform::Task<Result<void>> toggle(std::string serverId, bool add);
  void publishFavorites(const std::vector<std::string>& ids, const char* source);
  platform::Task<void> syncWholeList(std::vector<std::string> ids);

  AppEventBus& bus_;
  std::shared_ptr<FavoritesService> favorites_;
  // Toggles, one at a time.
  std::shared_ptr<SerialTurns> toggleTurns_;
};

}  // namespace nelvo
