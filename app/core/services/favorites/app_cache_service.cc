#include "core/services/favorites/app_cache_service.h"

#include <algorithm>
#include <chrono>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/models/vpn_server_id.h"
#include "core/ads/analytics_service.h"
#include "core/services/favorites/favorites_service.h"
#include "core/utils/dev_trace.h"
#include "core/exceptions/app_exception.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "core/utils/error_text.h"

namespace nelvo {

namespace {

using namespace std::chrono_literals;

void traceAppCacheService(const std::string& line) { devTrace(line, "AppCacheService"); }

platform::Task<void> reportToggle(bool added, std::string serverId) {
  auto reported = AnalyticsService::favoriteToggled(std::move(serverId), added);
  co_await std::move(reported);
}

}  // namespace

AppCacheService::AppCacheService(platform::Preferences& preferences, AppEventBus& bus,
                                 std::shared_ptr<FavoritesService> favorites, AccountDataScope& scope)
    : BaseCacheService(preferences), bus_(bus), favorites_(std::move(favorites)), scope_(scope) {}

void AppCacheService::publishFavorites(const std::vector<std::string>& ids, const char* source) {
  try {
    bus_.publish(FavoritesUpdatedEvent(ids, source));
  } catch (...) {
    // Favourite news is informational; the stored list is already written.
  }
}

platform::Task<bool> AppCacheService::syncAllowed() const { return favorites_->syncAllowed(); }

platform::Task<void> AppCacheService::syncWholeList(std::int64_t account, std::vector<std::string> ids) {
  try {
    bool allowed = co_await favorites_->syncAllowed();
    if (!allowed) co_return;
    nlohmann::json answer = co_await favorites_->putFavoritesOf(account, std::move(ids));
    (void)answer;
  } catch (...) {
    traceAppCacheService("Favourites PUT failed: " + errorText(std::current_exception()));
  }
}

void AppCacheService::forgetDeviceWideRecord() {
  // The list itself went to its account (or was dropped) with the rest of
  // the device-wide account data; its cache record would linger.
  if (sharedStore().containsKey(kFavoritesKey) || !getMetadata(kFavoritesKey)) return;
  platform::spawn([](AppCacheService* self) -> platform::Task<void> {
    Result<void> removed = co_await self->removePreference(kFavoritesKey);
    (void)removed;
  }(this));
}

void AppCacheService::followAccount() {
  accountChanged_ = scope_.addListener([this] {
    forgetDeviceWideRecord();
    Result<std::vector<std::string>> read = favoritesOf(scope_.owner());
    publishFavorites(read.isSuccess() ? read.data().value_or(std::vector<std::string>{}) : std::vector<std::string>{},
                     "AppCacheService.accountChanged");
    platform::spawn(reconcileWithBackend());
  });
}

platform::Task<void> AppCacheService::start() {
  co_await initialize(CacheConfig{24h, 500, 52428800, 6h}, "app_cache");
  forgetDeviceWideRecord();
  try {
    Result<std::vector<std::string>> read = co_await getFavoriteServerIds();
    std::vector<std::string> ids;
    if (read.isSuccess() && read.data()) ids = *read.data();
    publishFavorites(ids, "AppCacheService.initialize");
  } catch (...) {
    // Unreadable favourites publish nothing; the reconciliation below refreshes them.
  }
  platform::spawn(reconcileWithBackend());
}

Result<std::vector<std::string>> AppCacheService::favoritesOf(const Owner& owner) {
  const std::optional<std::string> key = AccountDataScope::keyOf(owner, kFavoritesKey);
  // An account that is not known has no list here.
  if (!key) return Result<std::vector<std::string>>::success(std::vector<std::string>{});
  Result<std::vector<std::string>> read = getPreferenceNow<std::vector<std::string>>(*key, std::nullopt);
  if (read.isSuccess() && !read.data()) {
    // Something that is not a list of ids is stored: a failed read, not an
    // empty list that a toggle would write over.
    if (sharedStore().containsKey(*key))
      return Result<std::vector<std::string>>::failure(std::make_shared<CacheException>(
          std::string("Stored favourites are not a list of server ids"), std::string("getFavoriteServerIds")));
    return Result<std::vector<std::string>>::success(std::vector<std::string>{});
  }
  return read;
}

platform::Task<Result<std::vector<std::string>>> AppCacheService::getFavoriteServerIds() {
  co_return favoritesOf(scope_.owner());
}

platform::Task<Result<void>> AppCacheService::setFavoriteServerIds(std::vector<std::string> ids, bool syncBackend) {
  ++localChanges_;
  Result<void> written = co_await storeFavoritesOf(scope_.owner(), std::move(ids), syncBackend);
  co_return written;
}

platform::Task<Result<void>> AppCacheService::storeFavoritesOf(Owner owner, std::vector<std::string> ids,
                                                               bool syncBackend) {
  const std::optional<std::string> key = AccountDataScope::keyOf(owner, kFavoritesKey);
  if (!key)
    co_return Result<void>::failure(std::make_shared<CacheException>(
        std::string("Favourites are not kept while the signed-in account is not known"),
        std::string("setFavoriteServerIds")));
  // Kept until the user changes them: favourites do not vanish after a year
  // without a change.
  CachePreferenceValue value(ids);
  std::optional<std::string> version = std::string("1.0");
  std::optional<nlohmann::json> customData = nlohmann::json::object();
  (*customData)["type"] = "preference";
  Result<void> written = co_await setPreference(*key, value, kNeverExpires, version, customData);
  if (!written.isSuccess()) co_return written;
  // Another account's list (a late answer) is stored but not shown.
  if (scope_.owner() == owner) publishFavorites(ids, "AppCacheService.setFavoriteServerIds");
  if (syncBackend && owner.isAccount()) co_await syncWholeList(owner.id, ids);
  co_return written;
}

platform::Task<Result<void>> AppCacheService::addFavoriteServerId(std::string serverId) {
  Result<void> r = co_await toggle(std::move(serverId), true);
  co_return r;
}

platform::Task<Result<void>> AppCacheService::removeFavoriteServerId(std::string serverId) {
  Result<void> r = co_await toggle(std::move(serverId), false);
  co_return r;
}

platform::Task<Result<void>> AppCacheService::toggle(std::string serverId, bool add) {
  // One read-change-write at a time: two toggles never overwrite each other.
  if (!toggleTurns_) toggleTurns_ = std::make_shared<SerialTurns>();
  std::shared_ptr<SerialTurns> turns = toggleTurns_;
  SerialTurns::Ticket turn = turns->enter();
  bool ready = co_await turn.wait();
  (void)ready;
  // The toggle belongs to the account current when it runs, through to its
  // queued operation.
  const Owner owner = scope_.owner();
  ++localChanges_;
  Result<std::vector<std::string>> read = favoritesOf(owner);
  // A list that cannot be read is not replaced by a list of one.
  if (!read.isSuccess()) co_return Result<void>::failure(read.error());
  std::vector<std::string> ids = read.data().value_or(std::vector<std::string>{});
  if (add) {
    if (std::find(ids.begin(), ids.end(), serverId) == ids.end()) ids.push_back(serverId);
  } else {
    ids.erase(std::remove(ids.begin(), ids.end(), serverId), ids.end());
  }
  Result<void> written = co_await storeFavoritesOf(owner, ids, false);
  try {
    if (owner.isAccount()) {
      if (add) {
        favorites_->enqueueAdd(serverId, owner.id);
      } else {
        favorites_->enqueueRemove(serverId, owner.id);
      }
    }
  } catch (...) {
    traceAppCacheService("Queuing the favourite toggle failed: " + errorText(std::current_exception()));
  }
  if (written.isSuccess()) platform::spawn(reportToggle(add, serverId));
  co_return written;
}

platform::Task<void> AppCacheService::reconcileWithBackend() {
  // The account the answer is for, taken before the request: a late answer
  // still lands in that account's list, never in the next one's.
  const Owner owner = scope_.owner();
  if (!owner.isAccount()) co_return;
  const std::uint64_t changesBefore = localChanges_;
  try {
    nlohmann::json answer = co_await favorites_->getFavoritesOf(owner.id);
    const nlohmann::json* scope = &answer;
    if (answer.is_object() && answer.contains("data") && answer["data"].is_object()) scope = &answer["data"];
    // Only an answer that holds a list speaks for the account: a skipped
    // request, or a list whose entries name no server, changes nothing.
    std::optional<std::vector<std::string>> listed;
    if (scope->is_object() && scope->contains("favorites") && (*scope)["favorites"].is_array()) {
      const nlohmann::json& items = (*scope)["favorites"];
      std::vector<std::string> ids;
      for (const nlohmann::json& item : items) {
        std::string id = item.is_object() && item.contains("server_id") ? VpnServerId::parse(item["server_id"]) : "";
        if (!id.empty()) ids.push_back(id);
      }
      if (items.empty() || !ids.empty()) listed = std::move(ids);
    }
    // A list changed here while the answer was on its way is newer than the
    // answer, and is on its way to the service itself.
    if (listed && localChanges_ != changesBefore) {
      traceAppCacheService("Favourites changed during the reconciliation; the service's older list is not applied");
      listed.reset();
    }
    if (listed) {
      std::vector<std::string> ids = std::move(*listed);
      // Toggles the service has not accepted yet stay in effect on top of
      // its list; they are sent right after.
      for (const auto& [id, op] : favorites_->pendingOperationsOf(owner.id)) {
        auto at = std::find(ids.begin(), ids.end(), id);
        if (op == "add" && at == ids.end()) ids.push_back(id);
        if (op == "remove") ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      }
      Result<std::vector<std::string>> local = favoritesOf(owner);
      std::vector<std::string> current;
      if (local.isSuccess() && local.data()) current = *local.data();
      if (current != ids) {
        Result<void> written = co_await storeFavoritesOf(owner, ids, false);
        if (!written.isSuccess()) traceAppCacheService("Storing the service's favourites failed");
      }
    }
  } catch (...) {
    traceAppCacheService("Favourites reconciliation ended: " + errorText(std::current_exception()));
  }
  try {
    favorites_->resumePendingOperations();
  } catch (...) {
    // Resuming is best effort: a failure leaves the pending operations where they are.
  }
}

}  // namespace nelvo
